#include <algorithm>
#include <array>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "paste/main_thread.h"
#include "paste/paste.h"
#include "paste/text_scalars.h"
#include "shell/quit_request.h"

namespace velloquent::paste {

namespace {

using platform::KeyAction;
using platform::NamedKey;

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

}  // namespace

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
  // The characters whose key steps failed: named in the log, and the text counts as not delivered.
  std::string lost;
  std::size_t lost_count = 0;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    if (shell::quit_requested()) {
      // The main loop has a quit to run: the rest of the text is not typed.
      log->info("Typing stopped after {} of {} characters: quitting", i, chars.size());
      return std::unexpected(fmt::format("typing stopped by the quit after {} of {} characters", i, chars.size()));
    }
    if (auto r = type_one(keyboard, chars[i], all.substr(i)); !r) {
      log->warn("Failed to type character '{}': {}", chars[i].utf8, r.error());
      lost += chars[i].utf8;
      ++lost_count;
    }
    std::this_thread::sleep_for(TYPE_CHAR_PAUSE);
  }
  if (lost_count > 0) {
    log->warn("Typed {} of {} characters directly; not typed: {}", chars.size() - lost_count, chars.size(), lost);
    return std::unexpected(fmt::format("{} of {} characters could not be typed: {}", lost_count, chars.size(), lost));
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
