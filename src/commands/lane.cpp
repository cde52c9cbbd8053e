/*
 * Runs posted work on a single thread, in the order it was posted. The lane and its thread share a
 * Shared block through a shared pointer, so the thread can outlive a lane whose destructor stopped
 * waiting. close sets stopping and empties the queue; run then leaves its loop and sets finished,
 * which the destructor waits on for at most LANE_STOP_WAIT before joining or detaching.
 */
#include "commands/lane.h"

#include <utility>

namespace velloquent::commands {

CommandLane::CommandLane() : shared_(std::make_shared<Shared>()), thread_([shared = shared_] { run(shared); }) {}

CommandLane::~CommandLane() {
  close();
  std::unique_lock lock(shared_->mutex);
  const bool finished = shared_->wake.wait_for(lock, LANE_STOP_WAIT, [&] { return shared_->finished; });
  lock.unlock();
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();  // it holds its own share of the queue
  }
}

void CommandLane::post(std::function<void()> work) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->queue.push_back(std::move(work));
  }
  shared_->wake.notify_all();
}

void CommandLane::close() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->queue.clear();
  shared_->wake.notify_all();
}

bool CommandLane::stopped() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->finished;
}

void CommandLane::run(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(shared->mutex);
      // Stopping is checked before the queue is read, so work still queued after close never runs.
      shared->wake.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
      if (shared->stopping) {
        shared->finished = true;
        shared->wake.notify_all();
        return;
      }
      work = std::move(shared->queue.front());
      shared->queue.pop_front();
    }
    work();
  }
}

}  // namespace velloquent::commands
