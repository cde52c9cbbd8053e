/*
 * Checks parse_shortcut, which turns text such as "Ctrl+Shift+B" into a modifier bitmask and a key
 * code. It accepts modifier words and key names in any case, spelling and order, and surrounding
 * spaces. It refuses empty parts, unknown modifiers or keys, and function keys outside F1 to F24.
 * Equality and to_string then treat two spellings of one combination as the same.
 */
#include <gtest/gtest.h>

#include "shell/shortcut.h"

namespace velloquent::shell {
namespace {

struct Accepted {
  const char* text;
  // An OR of kMod flags; a repeated modifier is set once.
  std::uint8_t modifiers;
  // The key code name the parser produces, such as KeyB or ArrowUp.
  const char* code;
};

TEST(ParseShortcut, AcceptsModifierWordsAndKeyNamesInAnyCase) {
  // Every CmdOrCtrl spelling maps to Control, while Cmd, Command and Super map to Super. Alt and
  // option both set Alt, bare letters and digits become KeyX and DigitN, and symbols such as [ / `
  // take their key names.
  const Accepted cases[] = {
      {"CmdOrCtrl+Shift+B", kModControl | kModShift, "KeyB"},
      {"Escape", 0, "Escape"},
      {"esc", 0, "Escape"},
      {"Cmd+Shift+K", kModSuper | kModShift, "KeyK"},
      {"Ctrl+Alt+F5", kModControl | kModAlt, "F5"},
      {"alt+option+a", kModAlt, "KeyA"},
      {"CONTROL+shift+1", kModControl | kModShift, "Digit1"},
      {"Command+Space", kModSuper, "Space"},
      {"Super+Enter", kModSuper, "Enter"},
      {"CmdOrControl+Tab", kModControl, "Tab"},
      {"CommandOrCtrl+Backspace", kModControl, "Backspace"},
      {"commandorcontrol+up", kModControl, "ArrowUp"},
      {"Ctrl+Down", kModControl, "ArrowDown"},
      {"Ctrl+Left", kModControl, "ArrowLeft"},
      {"Ctrl+Right", kModControl, "ArrowRight"},
      {"Shift+ArrowUp", kModShift, "ArrowUp"},
      {"Alt+BracketLeft", kModAlt, "BracketLeft"},
      {"Alt+[", kModAlt, "BracketLeft"},
      {"Ctrl+Numpad0", kModControl, "Numpad0"},
      {"Ctrl+KeyZ", kModControl, "KeyZ"},
      {"Ctrl+digit7", kModControl, "Digit7"},
      {"F24", 0, "F24"},
      {"f1", 0, "F1"},
      {"Ctrl+/", kModControl, "Slash"},
      {"Ctrl+`", kModControl, "Backquote"},
      {" Ctrl + Shift + B ", kModControl | kModShift, "KeyB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_shortcut(c.text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers);
    EXPECT_EQ(parsed->code, c.code);
  }
}

TEST(ParseShortcut, RefusesWhatIsNotAShortcut) {
  // Refused: empty or blank text, function keys outside F1 to F24, empty parts around a +,
  // modifiers alone, unknown modifier words (Hyper, Meta, Fn), unknown or multi-letter keys, and a
  // non-ASCII letter.
  const char* refused[] = {
      "",        "   ",         "F25",        "Ctrl+F25", "F99",    "F0",       "Ctrl+",   "+B",
      "Ctrl++B", "Hyper+B",     "Ctrl+Shift", "Ctrl+Foo", "Meta+B", "Ctrl+KeyAA", "Ctrl+é", "Fn+B",
  };
  for (const char* text : refused) {
    SCOPED_TRACE(text);
    const auto parsed = parse_shortcut(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_FALSE(parsed.error().empty());
  }
}

TEST(ParseShortcut, SameCombinationSpelledTwoWaysIsEqual) {
  // Order and spelling do not matter to equality. to_string writes modifiers as Super, Control,
  // Alt, Shift in that order, with the canonical key name.
  EXPECT_EQ(parse_shortcut("CmdOrCtrl+Shift+B"), parse_shortcut("shift+ctrl+b"));
  EXPECT_EQ(to_string(*parse_shortcut("Shift+Cmd+Alt+Ctrl+Up")), "Super+Control+Alt+Shift+ArrowUp");
}

}  // namespace
}  // namespace velloquent::shell
