// Runs a job once its due time has passed, on a thread of its own and with its owner's mutex held:
// the keyboard gives its borrowed key codes back this way a margin after the text that needed them.
// The owner schedules and cancels with that mutex held; destruction stops the thread without
// running a job still due.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace velloquent::platform::x11 {

class GiveBackTimer {
 public:
  using Clock = std::chrono::steady_clock;

  // Starts the thread; throws std::system_error when it cannot.
  GiveBackTimer(std::mutex& mutex, std::function<void()> job);
  // Called without the mutex held.
  ~GiveBackTimer();
  GiveBackTimer(const GiveBackTimer&) = delete;
  GiveBackTimer& operator=(const GiveBackTimer&) = delete;

  // With the mutex held.
  void schedule(Clock::time_point due);
  void cancel() { due_.reset(); }

 private:
  void loop();

  std::mutex& mutex_;
  std::function<void()> job_;
  std::condition_variable cv_;
  std::optional<Clock::time_point> due_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velloquent::platform::x11
