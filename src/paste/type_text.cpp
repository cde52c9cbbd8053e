#include <array>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/log.h"
#include "paste/main_thread.h"
#include "paste/paste.h"
#include "shell/quit_request.h"

namespace velloquent::paste {

namespace {

using platform::KeyAction;
using platform::NamedKey;

// macOS ANSI key codes of a-z.
constexpr std::array<std::uint16_t, 26> kLetterCodes = {0,  11, 8,  2,  14, 3,  5,  4,  34, 38, 40, 37, 46,
                                                        45, 31, 35, 12, 15, 1,  17, 32, 9,  13, 7,  16, 6};
// macOS ANSI key codes of 0-9.
constexpr std::array<std::uint16_t, 10> kDigitCodes = {29, 18, 19, 20, 21, 23, 22, 26, 28, 25};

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

std::optional<std::uint16_t> table_code(char32_t c) {
  if (c >= 'a' && c <= 'z') {
    return kLetterCodes[c - 'a'];
  }
  if (c >= 'A' && c <= 'Z') {
    return kLetterCodes[c - 'A'];
  }
  if (c >= '0' && c <= '9') {
    return kDigitCodes[c - '0'];
  }
  return std::nullopt;
}

// The key steps of one character; the message of the first failing step.
std::expected<void, std::string> type_one(platform::Keyboard& keyboard, const Scalar& s) {
  const auto fail = [&](const std::string& reason) -> std::expected<void, std::string> {
    return std::unexpected(fmt::format("Failed to type '{}': {}", s.utf8, reason));
  };
  if (const auto code = table_code(s.value)) {
    if (s.value >= 'A' && s.value <= 'Z') {
      if (auto r = keyboard.key(NamedKey::Shift, KeyAction::Press); !r) {
        return std::unexpected("Failed to press Shift: " + r.error());
      }
      std::this_thread::sleep_for(TYPE_SHIFT_PAUSE);
      if (auto r = keyboard.raw(*code, KeyAction::Click); !r) {
        // Shift is never left down after a failed click.
        (void)keyboard.key(NamedKey::Shift, KeyAction::Release);
        return fail(r.error());
      }
      std::this_thread::sleep_for(TYPE_SHIFT_PAUSE);
      if (auto r = keyboard.key(NamedKey::Shift, KeyAction::Release); !r) {
        return std::unexpected("Failed to release Shift: " + r.error());
      }
      return {};
    }
    if (auto r = keyboard.raw(*code, KeyAction::Click); !r) {
      return fail(r.error());
    }
    return {};
  }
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
  if (auto r = keyboard.text(s.utf8); !r) {
    return fail(r.error());
  }
  return {};
}

}  // namespace

std::expected<void, std::string> type_text_on_main_thread(shell::App& app, std::string_view text) {
  auto locked = obtain_keyboard(app, /*log_auto_init=*/false);
  if (!locked) {
    return std::unexpected(locked.error());
  }
  auto log = base::logger(base::kTargetPaste);
  const auto chars = scalars_of(text);
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const auto& s = chars[i];
    if (shell::quit_requested()) {
      // The main loop has a quit to run: the rest of the text is not typed.
      log->info("Typing stopped after {} of {} characters: quitting", i, chars.size());
      return {};
    }
    if (auto r = type_one(locked->keyboard(), s); !r) {
      log->warn("Failed to type character '{}': {}", s.utf8, r.error());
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
