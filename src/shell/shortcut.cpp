/*
 * Parses shortcut text into modifier bits and a key code, and formats a shortcut back as text.
 * parse_shortcut splits the text on '+', looks up every token but the last as a modifier word
 * without regard to case, and passes the last token to parse_key. parse_key maps single
 * characters, function keys, the KeyX, DigitN and NumpadN forms and the named keys to one code.
 * For example, "CmdOrCtrl+Shift+K" gives the Control and Shift bits with the code "KeyK". Errors
 * return a message that names the token that failed.
 */
#include "shell/shortcut.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>
#include <vector>

namespace velloquent::shell {

namespace {

// The byte is cast to unsigned char so that bytes above 127 never reach tolower as negative
// values, which would be undefined.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A token of only spaces comes out empty, and the callers report it as an empty token or a missing
// key.
std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

// The highest function key accepted; function_key reports any higher number as a range error.
constexpr int kMaxFunctionKey = 24;

struct Word {
  std::string_view word;
  std::uint8_t modifier;
};

// Several spellings map to one bit, and a repeated modifier sets the same bit again, so
// "Ctrl+Control+A" parses like "Ctrl+A".
constexpr std::array kModifierWords{
    Word{"alt", kModAlt},
    Word{"option", kModAlt},
    Word{"ctrl", kModControl},
    Word{"control", kModControl},
    Word{"shift", kModShift},
    Word{"cmd", kModSuper},
    Word{"command", kModSuper},
    Word{"super", kModSuper},
    // The command modifier of the desktop the shortcut runs on: Control here.
    Word{"cmdorctrl", kModControl},
    Word{"cmdorcontrol", kModControl},
    Word{"commandorctrl", kModControl},
    Word{"commandorcontrol", kModControl},
};

// The name must be lower case because it is compared with the lower-cased token.
struct KeyName {
  std::string_view name;  // lower case
  std::string_view code;
};

// Short names and the key-code values themselves, both accepted.
constexpr std::array kKeyNames{
    KeyName{"escape", "Escape"}, KeyName{"esc", "Escape"},
    KeyName{"space", "Space"},
    KeyName{"enter", "Enter"}, KeyName{"return", "Enter"},
    KeyName{"tab", "Tab"},
    KeyName{"backspace", "Backspace"},
    KeyName{"delete", "Delete"}, KeyName{"del", "Delete"},
    KeyName{"insert", "Insert"},
    KeyName{"home", "Home"}, KeyName{"end", "End"},
    KeyName{"pageup", "PageUp"}, KeyName{"pagedown", "PageDown"},
    KeyName{"up", "ArrowUp"}, KeyName{"down", "ArrowDown"},
    KeyName{"left", "ArrowLeft"}, KeyName{"right", "ArrowRight"},
    KeyName{"arrowup", "ArrowUp"}, KeyName{"arrowdown", "ArrowDown"},
    KeyName{"arrowleft", "ArrowLeft"}, KeyName{"arrowright", "ArrowRight"},
    KeyName{"capslock", "CapsLock"}, KeyName{"numlock", "NumLock"}, KeyName{"scrolllock", "ScrollLock"},
    KeyName{"printscreen", "PrintScreen"}, KeyName{"pause", "Pause"},
    KeyName{"contextmenu", "ContextMenu"},
    KeyName{"minus", "Minus"}, KeyName{"equal", "Equal"},
    KeyName{"bracketleft", "BracketLeft"}, KeyName{"bracketright", "BracketRight"},
    KeyName{"backslash", "Backslash"}, KeyName{"semicolon", "Semicolon"},
    KeyName{"quote", "Quote"}, KeyName{"comma", "Comma"}, KeyName{"period", "Period"},
    KeyName{"slash", "Slash"}, KeyName{"backquote", "Backquote"},
    KeyName{"intlbackslash", "IntlBackslash"},
    KeyName{"numpadadd", "NumpadAdd"}, KeyName{"numpadsubtract", "NumpadSubtract"},
    KeyName{"numpadmultiply", "NumpadMultiply"}, KeyName{"numpaddivide", "NumpadDivide"},
    KeyName{"numpaddecimal", "NumpadDecimal"}, KeyName{"numpadenter", "NumpadEnter"},
    KeyName{"numpadequal", "NumpadEqual"},
    KeyName{"audiovolumeup", "AudioVolumeUp"}, KeyName{"volumeup", "AudioVolumeUp"},
    KeyName{"audiovolumedown", "AudioVolumeDown"}, KeyName{"volumedown", "AudioVolumeDown"},
    KeyName{"audiovolumemute", "AudioVolumeMute"}, KeyName{"volumemute", "AudioVolumeMute"},
    KeyName{"mediaplaypause", "MediaPlayPause"}, KeyName{"mediastop", "MediaStop"},
    KeyName{"mediatracknext", "MediaTrackNext"}, KeyName{"mediatrackprevious", "MediaTrackPrevious"},
};

struct Punct {
  char c;
  std::string_view code;
};

// '+' has no entry because it separates tokens and can never arrive here as a key.
constexpr std::array kPunctuation{
    Punct{'-', "Minus"}, Punct{'=', "Equal"}, Punct{'[', "BracketLeft"}, Punct{']', "BracketRight"},
    Punct{'\\', "Backslash"}, Punct{';', "Semicolon"}, Punct{'\'', "Quote"}, Punct{',', "Comma"},
    Punct{'.', "Period"}, Punct{'/', "Slash"}, Punct{'`', "Backquote"},
};

// "f1".."f24" -> "F1".."F24"; an out-of-range function key is an error, not another key.
std::expected<std::string, std::string> function_key(const std::string& key, std::string_view token) {
  // The caller passes at most two digits after 'f', so n stays below 100: "f7" and "f07" give
  // "F7", while "f0" and "f25" fail the range check.
  int n = 0;
  for (std::size_t i = 1; i < key.size(); ++i) {
    n = n * 10 + (key[i] - '0');
    if (n > 99) break;
  }
  if (n < 1 || n > kMaxFunctionKey) {
    return std::unexpected(fmt::format("Function key out of range (F1 to F{}): {}", kMaxFunctionKey, token));
  }
  return fmt::format("F{}", n);
}

std::expected<std::string, std::string> parse_key(std::string_view token) {
  const std::string key = lower(token);
  // A single character must be a letter, digit or listed punctuation mark: "a" gives "KeyA", "5"
  // gives "Digit5" and "/" gives "Slash".
  if (key.size() == 1) {
    const char c = key[0];
    if (c >= 'a' && c <= 'z') return fmt::format("Key{}", static_cast<char>(std::toupper(c)));
    if (c >= '0' && c <= '9') return fmt::format("Digit{}", c);
    for (const auto& p : kPunctuation) {
      if (p.c == c) return std::string(p.code);
    }
    return std::unexpected(fmt::format("Unknown key: {}", token));
  }
  // True only when at least one character follows and every one is a digit; "f100" is longer than
  // three characters, so it falls through and ends as an unknown key, not a range error.
  const bool all_digits_after = [&] {
    return key.size() >= 2 && std::all_of(key.begin() + 1, key.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
  }();
  if (key[0] == 'f' && all_digits_after && key.size() <= 3) {
    return function_key(key, token);
  }
  // "KeyA", "Digit5", "Numpad7".
  if (key.size() == 4 && key.starts_with("key") && key[3] >= 'a' && key[3] <= 'z') {
    // The token was lower-cased, so the letter is raised again to form the code.
    return fmt::format("Key{}", static_cast<char>(std::toupper(key[3])));
  }
  if (key.size() == 6 && key.starts_with("digit") && key[5] >= '0' && key[5] <= '9') {
    return fmt::format("Digit{}", key[5]);
  }
  if (key.size() == 7 && key.starts_with("numpad") && key[6] >= '0' && key[6] <= '9') {
    return fmt::format("Numpad{}", key[6]);
  }
  // The named keys are checked last. They also accept the codes themselves in lower case, such as
  // "arrowup" for "ArrowUp".
  for (const auto& k : kKeyNames) {
    if (k.name == key) return std::string(k.code);
  }
  return std::unexpected(fmt::format("Unknown key: {}", token));
}

}  // namespace

std::expected<Shortcut, std::string> parse_shortcut(std::string_view text) {
  // Whitespace-only text is refused before splitting, so it is reported as an empty shortcut
  // rather than a missing key.
  if (trim(text).empty()) {
    return std::unexpected(std::string("Empty shortcut"));
  }
  std::vector<std::string> tokens;
  std::size_t start = 0;
  // Every '+' splits the text, and empty pieces are kept: "Ctrl++" yields "Ctrl", "" and "", which
  // fails as an empty token, so '+' can never be the key.
  while (true) {
    const auto plus = text.find('+', start);
    tokens.push_back(trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  Shortcut shortcut;
  // Every token before the last is a modifier; text without a '+' has only a key and no modifiers.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string word = lower(tokens[i]);
    if (word.empty()) {
      return std::unexpected(fmt::format("Empty token in shortcut: {}", text));
    }
    const auto it = std::ranges::find_if(kModifierWords, [&](const Word& w) { return w.word == word; });
    if (it == kModifierWords.end()) {
      return std::unexpected(fmt::format("Unknown modifier: {}", tokens[i]));
    }
    shortcut.modifiers |= it->modifier;
  }
  // A trailing '+', as in "Ctrl+", leaves the last token empty, which means no key was given.
  if (tokens.back().empty()) {
    return std::unexpected(fmt::format("Missing key in shortcut: {}", text));
  }
  auto code = parse_key(tokens.back());
  if (!code) {
    return std::unexpected(code.error());
  }
  shortcut.code = std::move(*code);
  return shortcut;
}

// Modifiers are written in a fixed order whatever order they were typed in, so "shift+ctrl+a"
// gives "Control+Shift+KeyA". Every word and code written here parses again to the same modifiers
// and key.
std::string to_string(const Shortcut& shortcut) {
  std::string out;
  const std::array<std::pair<std::uint8_t, std::string_view>, 4> names{
      {{kModSuper, "Super"}, {kModControl, "Control"}, {kModAlt, "Alt"}, {kModShift, "Shift"}}};
  for (const auto& [bit, name] : names) {
    if (shortcut.modifiers & bit) {
      out += name;
      out += '+';
    }
  }
  return out + shortcut.code;
}

}  // namespace velloquent::shell
