// Scripted keyboard for tests: records every key event as a line ("press Shift", "click raw 9",
// "click char é") with its time, and fails the events a test names. Its layout is the US one for
// ASCII (capitals and the shifted symbols need Shift); every other character has a key of its own
// without modifiers (as a borrowed key has), unless a test gives it a level or takes its key away.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/keyboard.h"

namespace velloquent::platform::fake {

class KeyboardRecorder {
 public:
  struct Entry {
    std::string line;
    std::chrono::steady_clock::time_point at;
  };

  // Every event whose line equals `line` fails with `reason`. Beside key lines, "prepare <c>" (a
  // prepare whose next character is c) and "level <c>" (the level lookup of c) can fail.
  void fail(const std::string& line, const std::string& reason);
  // Keyboard creation fails with reason.
  void fail_creation(const std::string& reason);
  // The character's key needs these modifiers.
  void set_level(char32_t c, CharacterLevel level);

  std::vector<Entry> entries() const;
  std::vector<std::string> lines() const;
  // The texts handed to prepare (UTF-8), and how many texts were finished.
  std::vector<std::string> prepared() const;
  int finished() const;
  // How many times the keyboard was told to give its borrowed keys back at once.
  int given_back() const;
  int created() const;

  // The factory to put into a platform bundle.
  KeyboardFactory factory();

  // Used by the fake keyboard.
  std::expected<void, std::string> record(std::string line);
  std::expected<void, std::string> record_prepare(std::u32string_view upcoming);
  std::expected<CharacterLevel, std::string> level(char32_t c);
  void record_finish();
  void record_give_back();

 private:
  std::expected<void, std::string> scripted_failure(const std::string& line) const;

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::vector<std::string> prepared_;
  std::map<std::string, std::string> failures_;
  std::map<char32_t, CharacterLevel> levels_;
  std::string creation_error_;
  int created_ = 0;
  int finished_ = 0;
  int given_back_ = 0;
};

// The UTF-8 form of one character or a text of them.
std::string utf8(char32_t c);
std::string utf8(std::u32string_view text);

}  // namespace velloquent::platform::fake
