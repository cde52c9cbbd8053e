#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "paste/main_thread.h"
#include "paste/paste.h"
#include "paste/typed_runs.h"
#include "shell/quit_request.h"

namespace velloquent::paste {

namespace {

using platform::KeyAction;
using platform::NamedKey;

constexpr char32_t kReplacement = 0xFFFD;

// One Unicode scalar value of the text with its UTF-8 form.
struct Scalar {
  char32_t value;
  std::string utf8;
};

// Splits UTF-8 into scalar values; an invalid sequence becomes U+FFFD.
std::vector<Scalar> scalars_of(std::string_view text) {
  std::vector<Scalar> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    char32_t cp = 0;
    if (b0 < 0x80) {
      len = 1;
      cp = b0;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2;
      cp = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3;
      cp = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4;
      cp = b0 & 0x07;
    }
    bool valid = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      valid = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (valid) {
      static constexpr std::array<char32_t, 5> kMin = {0, 0, 0x80, 0x800, 0x10000};
      valid = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!valid) {
      out.push_back({kReplacement, "\xEF\xBF\xBD"});
      i += 1;
      continue;
    }
    out.push_back({cp, std::string(text.substr(i, len))});
    i += len;
  }
  return out;
}

// Clicks the character's key with the modifiers of its level held around it: Shift, then AltGr,
// pressed, a pause, the click, a pause, and the modifiers released in the opposite order. A pressed
// modifier is never left down, whatever failed after it.
std::expected<void, std::string> click_at_level(platform::Keyboard& keyboard, const Scalar& s,
                                                platform::CharacterLevel level) {
  const auto fail = [&](const std::string& reason) -> std::expected<void, std::string> {
    return std::unexpected(fmt::format("Failed to type '{}': {}", s.utf8, reason));
  };
  if (!level.shift && !level.alt_gr) {
    if (auto r = keyboard.character(s.value, KeyAction::Click); !r) {
      return fail(r.error());
    }
    return {};
  }
  if (level.shift) {
    if (auto r = keyboard.key(NamedKey::Shift, KeyAction::Press); !r) {
      return std::unexpected("Failed to press Shift: " + r.error());
    }
  }
  const auto release_shift = [&]() -> std::expected<void, std::string> {
    if (!level.shift) {
      return {};
    }
    if (auto r = keyboard.key(NamedKey::Shift, KeyAction::Release); !r) {
      return std::unexpected("Failed to release Shift: " + r.error());
    }
    return {};
  };
  if (level.alt_gr) {
    if (auto r = keyboard.key(NamedKey::AltGr, KeyAction::Press); !r) {
      (void)release_shift();
      return std::unexpected("Failed to press AltGr: " + r.error());
    }
  }
  const auto release_alt_gr = [&]() -> std::expected<void, std::string> {
    if (!level.alt_gr) {
      return {};
    }
    if (auto r = keyboard.key(NamedKey::AltGr, KeyAction::Release); !r) {
      return std::unexpected("Failed to release AltGr: " + r.error());
    }
    return {};
  };
  std::this_thread::sleep_for(TYPE_SHIFT_PAUSE);
  if (auto r = keyboard.character(s.value, KeyAction::Click); !r) {
    (void)release_alt_gr();
    (void)release_shift();
    return fail(r.error());
  }
  std::this_thread::sleep_for(TYPE_SHIFT_PAUSE);
  auto released = release_alt_gr();
  if (auto r = release_shift(); !r && released) {
    released = r;
  }
  return released;
}

// The key steps of one character; upcoming is the rest of the text from this character on. The
// message of the first failing step.
std::expected<void, std::string> type_one(platform::Keyboard& keyboard, const Scalar& s,
                                          std::u32string_view upcoming) {
  const auto named = [&](NamedKey key, const char* what) -> std::expected<void, std::string> {
    if (auto r = keyboard.key(key, KeyAction::Click); !r) {
      return std::unexpected(fmt::format("Failed to type {}: {}", what, r.error()));
    }
    return {};
  };
  switch (s.value) {
    case U'\t':
      return named(NamedKey::Tab, "tab");
    case U'\n':
      return named(NamedKey::Return, "return");
    case U' ':
      return named(NamedKey::Space, "space");
    default:
      break;
  }
  const auto fail = [&](const std::string& reason) -> std::expected<void, std::string> {
    return std::unexpected(fmt::format("Failed to type '{}': {}", s.utf8, reason));
  };
  if (auto r = keyboard.prepare(upcoming); !r) {
    return fail(r.error());
  }
  const auto level = keyboard.level_of(s.value);
  if (!level) {
    return fail(level.error());
  }
  return click_at_level(keyboard, s, *level);
}

// Tells the keyboard the text is done when typing ends, whichever way it ends.
class TextInProgress {
 public:
  explicit TextInProgress(platform::Keyboard& keyboard) : keyboard_(keyboard) {}
  ~TextInProgress() { keyboard_.finish_text(); }
  TextInProgress(const TextInProgress&) = delete;
  TextInProgress& operator=(const TextInProgress&) = delete;

 private:
  platform::Keyboard& keyboard_;
};

// The AWT toolkit's windows (lower case): the WM_CLASS prefix of its peers' windows in older Java
// releases, and the two names of its focus proxy window.
constexpr std::string_view kAwtClassPrefix = "sun-awt-x11-";
constexpr std::array<std::string_view, 2> kAwtFocusProxyNames = {"focus-proxy-window", "focusproxy"};

std::string lower(std::string_view name) {
  std::string out(name);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool awt_name(std::string_view name) {
  const auto l = lower(name);
  return l.starts_with(kAwtClassPrefix) ||
         std::find(kAwtFocusProxyNames.begin(), kAwtFocusProxyNames.end(), l) != kAwtFocusProxyNames.end();
}

// LibreOffice's windows (lower case): the instance name of every window of the office, and the
// prefix of its modules' class names.
constexpr std::string_view kOfficeName = "libreoffice";
constexpr std::string_view kOfficeModulePrefix = "libreoffice-";

bool office_name(std::string_view name) {
  const auto l = lower(name);
  return l == kOfficeName || l.starts_with(kOfficeModulePrefix);
}

// Whether the name is a window of a toolkit that takes no character beyond U+FFFF as a key in its
// place in the text.
bool keeps_no_key_beyond_bmp(std::string_view name) { return awt_name(name) || office_name(name); }

}  // namespace

bool takes_keys_beyond_bmp(const std::vector<std::string_view>& class_names) {
  return std::none_of(class_names.begin(), class_names.end(), keeps_no_key_beyond_bmp);
}

std::vector<TypedRun> typed_runs(std::string_view text, const std::vector<std::string_view>& class_names) {
  std::vector<TypedRun> runs;
  if (text.empty()) {
    return runs;
  }
  if (takes_keys_beyond_bmp(class_names)) {
    runs.push_back({std::string(text), false});
    return runs;
  }
  for (const auto& s : scalars_of(text)) {
    const bool pasted = s.value > 0xFFFF;
    if (runs.empty() || runs.back().pasted != pasted) {
      runs.push_back({"", pasted});
    }
    runs.back().text += s.utf8;
  }
  return runs;
}

std::expected<void, std::string> type_text_on_main_thread(shell::App& app, std::string_view text) {
  auto locked = obtain_keyboard(app, /*log_auto_init=*/false);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  auto log = base::logger(base::kTargetPaste);
  auto& keyboard = locked->keyboard();
  const auto chars = scalars_of(text);
  std::u32string values;
  for (const auto& s : chars) {
    values.push_back(s.value);
  }
  const std::u32string_view all(values);
  const TextInProgress in_progress(keyboard);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (shell::quit_requested()) {
      // The main loop has a quit to run: the rest of the text is not typed.
      log->info("Typing stopped after {} of {} characters: quitting", i, chars.size());
      return {};
    }
    if (auto r = type_one(keyboard, chars[i], all.substr(i)); !r) {
      log->warn("Failed to type character '{}': {}", chars[i].utf8, r.error());
    }
    std::this_thread::sleep_for(TYPE_CHAR_PAUSE);
  }
  log->info("Typed {} characters directly", chars.size());
  return {};
}

std::expected<void, std::string> type_text_directly(shell::App& app, std::string_view text) {
  // The closure owns a copy of the text; the handle outlives every main-thread job.
  std::string owned(text);
  auto answer = run_on_main_waiting<std::expected<void, std::string>>(
      app, [&app, owned = std::move(owned)] { return type_text_on_main_thread(app, owned); });
  if (!answer) {
    return std::unexpected("Failed to receive from main thread: " + answer.error());
  }
  return *answer;
}

}  // namespace velloquent::paste
