// The benchmark's own X pieces: a plain XInput2 raw-key listener (the anchor) and an XTest injector
// that stamps the moment each key event leaves for the server.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace velloquent::bench {

using Clock = std::chrono::steady_clock;

// Listens for raw key presses of one X key code on its own connection and thread.
class PlainListener {
 public:
  explicit PlainListener(int keycode);
  ~PlainListener();
  // The time of the last press seen, as nanoseconds since the clock's epoch (0 before the first).
  long long last_press_ns() const { return last_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<long long> last_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class Injector {
 public:
  Injector();
  ~Injector();
  int keycode_of(const char* keysym) const;
  // Sends a press or release and returns the time just before it was sent.
  Clock::time_point send(int keycode, bool press);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velloquent::bench
