// The lane of the synchronous commands: one thread that runs their bodies one at a time, in the
// order the calls arrived, so that a body that waits (the microphone check, a file write) never holds
// the main thread, where the push-to-talk key monitor runs, and saves are never reordered.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace velloquent::commands {

class CommandLane {
 public:
  CommandLane();
  ~CommandLane();  // runs what is queued, then joins
  CommandLane(const CommandLane&) = delete;
  CommandLane& operator=(const CommandLane&) = delete;

  // Queues work behind everything queued before it; returns at once.
  void post(std::function<void()> work);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace velloquent::commands
