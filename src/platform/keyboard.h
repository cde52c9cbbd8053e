// Keyboard-event synthesis: named keys, raw macOS (ANSI) key codes, press, release and click, and
// Unicode text entry. Every synthesized key arrives with exactly the modifiers this keyboard itself
// pressed, whatever the user holds at that moment.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velloquent::platform {

enum class NamedKey { Command, Shift, Tab, Return, Space, Insert };
enum class KeyAction { Press, Release, Click };

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  virtual std::expected<void, std::string> key(NamedKey key, KeyAction action) = 0;
  // mac_key_code is a macOS virtual key code of the ANSI layout (0 is the A key).
  virtual std::expected<void, std::string> raw(std::uint16_t mac_key_code, KeyAction action) = 0;
  // Enters the characters of utf8 as text, independent of the keyboard layout.
  virtual std::expected<void, std::string> text(std::string_view utf8) = 0;
};

// Builds a keyboard with the facility's default settings, or the facility's reason why it cannot.
using KeyboardFactory = std::function<std::expected<std::unique_ptr<Keyboard>, std::string>()>;

const char* to_string(NamedKey key);
const char* to_string(KeyAction action);

}  // namespace velloquent::platform
