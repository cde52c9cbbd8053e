// Test double of the App handle: a thread draining a queue stands in for the main thread. It can be
// told to drop queued work unrun, as a shut-down loop would.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "doubles/minimal_app.h"

namespace velloquent::testing {

class QueueApp final : public MinimalApp {
 public:
  QueueApp() : thread_([this] { loop(); }) {}
  ~QueueApp() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void post_to_main(std::function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      if (drop_work_) {
        return;  // work is destroyed unrun here
      }
      queue_.push_back(std::move(work));
    }
    cv_.notify_all();
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  void emit(std::string_view, std::string) override {}
  boost::asio::io_context& runtime() override { return io_; }
  boost::asio::thread_pool& blocking_pool() override { return pool_; }

  void drop_work(bool drop) {
    std::lock_guard lock(mutex_);
    drop_work_ = drop;
  }
  std::thread::id main_thread_id() const { return thread_.get_id(); }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) {
        return;
      }
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      lock.lock();
    }
  }

  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  bool drop_work_ = false;
  std::thread thread_;
};

}  // namespace velloquent::testing
