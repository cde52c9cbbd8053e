// Helpers for the audio tests: an event sink that records what it is given, and a capture of the log
// facility's output in a scratch folder.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/event_sink.h"
#include "base/log.h"
#include "support/process.h"

namespace velloquent::audio::test {

class RecordingEvents final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    events_.emplace_back(std::string(event), std::move(payload_json));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
};

// Records of the log facility while alive (the facility writes each record through at once).
class LogCapture {
 public:
  LogCapture() {
    base::set_log_stdout(false);
    base::init_log_file(dir_.path(), "capture");
  }
  ~LogCapture() {
    base::close_log_file();
    base::set_log_stdout(true);
  }
  std::string text() const { return testing::read_file(dir_.path() / "capture.log"); }
  bool has(const std::string& fragment) const { return text().find(fragment) != std::string::npos; }

 private:
  testing::TempDir dir_;
};

// A call run on a thread of its own, so that a test can check that it returns in time.
template <class T>
class Background {
 public:
  explicit Background(std::function<T()> fn)
      : thread_([this, fn = std::move(fn)] {
          T v = fn();
          std::lock_guard lock(mutex_);
          value_.emplace(std::move(v));
        }) {}
  ~Background() {
    if (thread_.joinable()) thread_.join();
  }
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  bool ready() const {
    std::lock_guard lock(mutex_);
    return value_.has_value();
  }
  bool wait_for(std::chrono::milliseconds timeout) const {
    return testing::wait_until([&] { return ready(); }, timeout);
  }
  // Waits for the call and hands over its result.
  T get() {
    if (thread_.joinable()) thread_.join();
    return std::move(*value_);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<T> value_;
  std::thread thread_;
};

}  // namespace velloquent::audio::test
