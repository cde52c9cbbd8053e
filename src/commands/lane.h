// The lane of the synchronous commands: one thread that runs their bodies one at a time, in the
// order the calls arrived, so that a body that waits (the microphone check, a file write) never holds
// the main thread, where the push-to-talk key monitor runs, and saves are never reordered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace velloquent::commands {

// How long the end of the application (the lane's destruction, or the quit) waits for a body that is
// still running.
inline constexpr auto LANE_STOP_WAIT = std::chrono::seconds(5);

class CommandLane {
 public:
  CommandLane();
  // Drops what is still queued and waits for the running body (at most LANE_STOP_WAIT: a body that
  // waits for a main loop that has ended must not keep the process from exiting).
  ~CommandLane();
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  // Queues work behind everything queued before it; returns at once. Dropped once the lane is closed.
  void post(std::function<void()> work);

  // At quit: drops what is still queued and takes no more work. The body already running goes on;
  // stopped() tells when it has returned.
  void close();
  // Whether the lane has closed and no body runs any more.
  bool stopped() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    bool finished = false;  // the thread has left its loop
  };
  static void run(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace velloquent::commands
