// Keyboard-event synthesis: named keys, raw macOS (ANSI) key codes, press, release and click, and
// characters typed as what they are under the keyboard layout in force (the key and level that give
// them, or a borrowed key for a character the layout lacks). Every synthesized key arrives with
// exactly the modifiers this keyboard itself pressed, whatever the user holds at that moment.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velloquent::platform {

// AltGr is the key that selects the third level of the layout in force.
enum class NamedKey { Command, Shift, Tab, Return, Space, Insert, AltGr };
enum class KeyAction { Press, Release, Click };

// The modifier keys held around a character's key to reach its level.
struct CharacterLevel {
  bool shift = false;
  bool alt_gr = false;
  bool operator==(const CharacterLevel&) const = default;
};

class Keyboard {
 public:
  virtual ~Keyboard() = default;

  virtual std::expected<void, std::string> key(NamedKey key, KeyAction action) = 0;
  // mac_key_code is a macOS virtual key code of the ANSI layout (0 is the A key).
  virtual std::expected<void, std::string> raw(std::uint16_t mac_key_code, KeyAction action) = 0;

  // Typing a text, character by character:
  //   prepare(rest of the text); level = level_of(c); the level's modifiers pressed with key();
  //   character(c, Click); modifiers released; ... and finish_text() once the text is done.
  // prepare makes sure the next character (upcoming[0]) has a key: when the layout lacks it, it
  // borrows keys for it and for the following characters the layout lacks, as many as one mapping
  // change can hold, and returns once applications can have read the new mapping. Tab, line feed
  // and space are left out (they are named keys). Nothing happens when the next character has a key.
  virtual std::expected<void, std::string> prepare(std::u32string_view upcoming) = 0;
  // The modifiers the character's key needs under the layout in force (none for a borrowed key).
  virtual std::expected<CharacterLevel, std::string> level_of(char32_t c) = 0;
  // Presses, releases or clicks the key that gives c; the level's modifiers are the caller's.
  virtual std::expected<void, std::string> character(char32_t c, KeyAction action) = 0;
  // The text is done: borrowed keys go back to what they were once applications have had time to
  // read them (at the latest when the keyboard is destroyed), unless the next text needs them.
  virtual void finish_text() = 0;
  // Gives every borrowed key back at once, for a process that ends without destroying the keyboard.
  // Safe while another thread uses the keyboard.
  virtual void give_back_keys() = 0;
};

// Builds a keyboard with the facility's default settings, or the facility's reason why it cannot.
using KeyboardFactory = std::function<std::expected<std::unique_ptr<Keyboard>, std::string>()>;

const char* to_string(NamedKey key);
const char* to_string(KeyAction action);

}  // namespace velloquent::platform
