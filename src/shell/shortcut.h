// The shortcut text of the settings ("CmdOrCtrl+Shift+B", "Escape", "Ctrl+Alt+F5") parsed into a
// set of modifiers and one key named by its W3C UI Events key-code value ("KeyB", "Escape", "F5").
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velloquent::shell {

enum Modifier : std::uint8_t {
  kModShift = 1 << 0,
  kModControl = 1 << 1,
  kModAlt = 1 << 2,
  kModSuper = 1 << 3,
};

struct Shortcut {
  std::uint8_t modifiers = 0;
  std::string code;  // W3C key-code value: "KeyA", "Digit1", "F12", "ArrowUp", "Numpad0", ...

  friend bool operator==(const Shortcut&, const Shortcut&) = default;
};

// Tokens separated by "+", compared without regard to case; all but the last are modifier words.
// "Cmd", "Command" and "Super" name the Super key; "CmdOrCtrl" and its longer forms name Control, the
// command modifier of this desktop. The error text says what was wrong.
std::expected<Shortcut, std::string> parse_shortcut(std::string_view text);

// "Control+Shift+KeyB": a canonical text of a parsed shortcut, for logs and keys of tables.
std::string to_string(const Shortcut& shortcut);

}  // namespace velloquent::shell
