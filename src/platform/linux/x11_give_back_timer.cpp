#include "platform/linux/x11_give_back_timer.h"

namespace velloquent::platform::x11 {

GiveBackTimer::GiveBackTimer(std::mutex& mutex, std::function<void()> job)
    : mutex_(mutex), job_(std::move(job)), thread_([this] { loop(); }) {}

GiveBackTimer::~GiveBackTimer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void GiveBackTimer::schedule(Clock::time_point due) {
  due_ = due;
  cv_.notify_all();
}

void GiveBackTimer::loop() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      cv_.wait(lock);
      continue;
    }
    const auto due = *due_;
    cv_.wait_until(lock, due);
    if (!stopping_ && due_ && *due_ <= Clock::now()) {
      due_.reset();
      job_();
    }
  }
}

}  // namespace velloquent::platform::x11
