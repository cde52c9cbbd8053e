// Scripted keyboard for tests: records every key event as a line ("press Shift", "click raw 4",
// "text é") with its time, and fails the events a test names.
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

  // The next event whose line equals `line` fails with `reason` (every time it comes).
  void fail(const std::string& line, const std::string& reason);
  // Keyboard creation fails with reason.
  void fail_creation(const std::string& reason);

  std::vector<Entry> entries() const;
  std::vector<std::string> lines() const;
  int created() const;

  // The factory to put into a platform bundle.
  KeyboardFactory factory();

  // Used by the fake keyboard.
  std::expected<void, std::string> record(std::string line);

 private:
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::map<std::string, std::string> failures_;
  std::string creation_error_;
  int created_ = 0;
};

}  // namespace velloquent::platform::fake
