/*
 * A fake Keyboard turns every call into a text line and hands it to a shared KeyboardRecorder. The
 * recorder checks the line against the scripted failures and, when none matches, stores it with a
 * steady-clock time. Every keyboard the factory builds writes into the same recorder under one
 * mutex, so a test reads a single ordered log. Level lookups are answered from levels set by the
 * test, and otherwise by a US-ASCII rule.
 */
#include "platform/fake/keyboard_fake.h"

#include <fmt/format.h>

#include <string_view>

namespace velloquent::platform::fake {

namespace {

// US ASCII symbols typed with Shift.
constexpr std::u32string_view kShiftedSymbols = U"~!@#$%^&*()_+{}|:\"<>?";

// Holds a reference, so the recorder must outlive every keyboard the factory hands out.
class FakeKeyboard final : public Keyboard {
 public:
  explicit FakeKeyboard(KeyboardRecorder& recorder) : recorder_(recorder) {}

  std::expected<void, std::string> key(NamedKey key, KeyAction action) override {
    return recorder_.record(fmt::format("{} {}", to_string(action), to_string(key)));
  }
  std::expected<void, std::string> raw(std::uint16_t mac_key_code, KeyAction action) override {
    return recorder_.record(fmt::format("{} raw {}", to_string(action), mac_key_code));
  }
  std::expected<void, std::string> prepare(std::u32string_view upcoming) override {
    return recorder_.record_prepare(upcoming);
  }
  std::expected<CharacterLevel, std::string> level_of(char32_t c) override { return recorder_.level(c); }
  std::expected<void, std::string> character(char32_t c, KeyAction action) override {
    // The character goes into the line in UTF-8, e.g. "click char é".
    return recorder_.record(fmt::format("{} char {}", to_string(action), utf8(c)));
  }
  void finish_text() override { recorder_.record_finish(); }
  void give_back_keys() override { recorder_.record_give_back(); }

 private:
  KeyboardRecorder& recorder_;
};

}  // namespace

// Picks the byte count from the code point's range: below 0x80 one byte, below 0x800 two, below
// 0x10000 three, else four. For U+00E9, 0xE9 >> 6 = 3 gives 0xC0|3 = 0xC3, and 0xE9 & 0x3F = 0x29
// gives 0x80|0x29 = 0xA9.
std::string utf8(char32_t c) {
  std::string out;
  const auto cp = static_cast<std::uint32_t>(c);
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::string utf8(std::u32string_view text) {
  std::string out;
  for (const char32_t c : text) {
    out += utf8(c);
  }
  return out;
}

void KeyboardRecorder::fail(const std::string& line, const std::string& reason) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier reason for the same line; nothing here removes an entry, so the line
  // fails from now on.
  failures_[line] = reason;
}

void KeyboardRecorder::fail_creation(const std::string& reason) {
  std::lock_guard lock(mutex_);
  // The factory fails only while this is non-empty, so an empty reason turns the failure off
  // again.
  creation_error_ = reason;
}

void KeyboardRecorder::set_level(char32_t c, CharacterLevel level) {
  std::lock_guard lock(mutex_);
  levels_[c] = level;
}

std::vector<KeyboardRecorder::Entry> KeyboardRecorder::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> KeyboardRecorder::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& e : entries_) {
    out.push_back(e.line);
  }
  return out;
}

std::vector<std::string> KeyboardRecorder::prepared() const {
  std::lock_guard lock(mutex_);
  return prepared_;
}

int KeyboardRecorder::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

int KeyboardRecorder::given_back() const {
  std::lock_guard lock(mutex_);
  return given_back_;
}

int KeyboardRecorder::created() const {
  std::lock_guard lock(mutex_);
  return created_;
}

KeyboardFactory KeyboardRecorder::factory() {
  // Captures this, so the recorder must outlive the factory. A failed creation leaves created_
  // unchanged.
  return [this]() -> std::expected<std::unique_ptr<Keyboard>, std::string> {
    std::lock_guard lock(mutex_);
    if (!creation_error_.empty()) {
      return std::unexpected(creation_error_);
    }
    ++created_;
    return std::make_unique<FakeKeyboard>(*this);
  };
}

// Takes no lock itself; every caller already holds mutex_.
std::expected<void, std::string> KeyboardRecorder::scripted_failure(const std::string& line) const {
  if (const auto it = failures_.find(line); it != failures_.end()) {
    return std::unexpected(it->second);
  }
  return {};
}

std::expected<void, std::string> KeyboardRecorder::record(std::string line) {
  std::lock_guard lock(mutex_);
  // A failing line is not stored, so lines() shows only the events that succeeded.
  if (auto r = scripted_failure(line); !r) {
    return r;
  }
  entries_.push_back({std::move(line), std::chrono::steady_clock::now()});
  return {};
}

std::expected<void, std::string> KeyboardRecorder::record_prepare(std::u32string_view upcoming) {
  std::lock_guard lock(mutex_);
  // The text is stored even when the prepare then fails. Only the first character is matched: a
  // prepare of "éa" fails when "prepare é" was scripted, and an empty text never fails.
  prepared_.push_back(utf8(upcoming));
  if (upcoming.empty()) {
    return {};
  }
  return scripted_failure("prepare " + utf8(upcoming.front()));
}

// Checks in order: scripted failure, then a level set by the test, then the default. By default
// 'a' gives {false, false}, while 'Q' and '?' give {true, false}; AltGr is never needed by
// default.
std::expected<CharacterLevel, std::string> KeyboardRecorder::level(char32_t c) {
  std::lock_guard lock(mutex_);
  if (auto r = scripted_failure("level " + utf8(c)); !r) {
    return std::unexpected(r.error());
  }
  if (const auto it = levels_.find(c); it != levels_.end()) {
    return it->second;
  }
  const bool shifted = (c >= U'A' && c <= U'Z') || kShiftedSymbols.find(c) != std::u32string_view::npos;
  return CharacterLevel{shifted, false};
}

void KeyboardRecorder::record_finish() {
  std::lock_guard lock(mutex_);
  ++finished_;
}

void KeyboardRecorder::record_give_back() {
  std::lock_guard lock(mutex_);
  ++given_back_;
}

}  // namespace velloquent::platform::fake
