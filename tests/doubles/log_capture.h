// Test helper: collects the messages a log target writes while it lives.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"

namespace velloquent::testing {

// Captures by attaching a sink of its own to the shared logger of the target for the object's
// lifetime; copying is disabled so only one object ever removes that sink.
class LogCapture {
 public:
  explicit LogCapture(std::string_view target) : logger_(base::logger(target)), sink_(std::make_shared<Sink>()) {
    // Appended to the existing sinks, so normal output continues while lines are captured.
    logger_->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    // Removes only this capture's sink, leaving any other sinks attached to the target in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // "LEVEL message" lines, level in lower case ("info Paste simulated").
  std::vector<std::string> lines() const {
    std::lock_guard lock(sink_->lines_mutex);
    return sink_->lines;
  }
  // When the first line equal to this one was logged.
  std::optional<std::chrono::system_clock::time_point> first_time(std::string_view line) const {
    std::lock_guard lock(sink_->lines_mutex);
    for (std::size_t i = 0; i < sink_->lines.size(); ++i) {
      if (sink_->lines[i] == line) {
        return sink_->times[i];
      }
    }
    return std::nullopt;
  }
  int count(std::string_view line) const {
    // Counts exact whole-line matches over a snapshot copy, so lines logged meanwhile are not
    // counted.
    const auto all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), std::string(line)));
  }

 private:
  struct Sink final : spdlog::sinks::base_sink<std::mutex> {
    // A lock of its own for readers, separate from the base_sink mutex that guards the calls to
    // sink_it_.
    std::mutex lines_mutex;
    std::vector<std::string> lines;
    std::vector<std::chrono::system_clock::time_point> times;  // of each line
    // Records the level name and raw payload without the formatter, so the lines have no timestamp
    // or pattern.
    void sink_it_(const spdlog::details::log_msg& msg) override {
      std::lock_guard lock(lines_mutex);
      times.push_back(msg.time);
      lines.push_back(std::string(spdlog::level::to_string_view(msg.level).data()) + " " +
                      std::string(msg.payload.data(), msg.payload.size()));
    }
    void flush_() override {}
  };
  std::shared_ptr<spdlog::logger> logger_;
  std::shared_ptr<Sink> sink_;
};

}  // namespace velloquent::testing
