#include "shell/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <exception>

#include "base/log.h"

namespace velloquent::shell {

namespace {

// Logged for a task that threw something other than an exception.
constexpr std::string_view kUnknownTaskFailure = "a value that is not an exception";

}  // namespace

struct Runtime::Guard {
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work;
};

Runtime::Runtime()
    : io_(std::make_unique<boost::asio::io_context>(kRuntimeThreads)),
      guard_(std::make_unique<Guard>(Guard{boost::asio::make_work_guard(*io_)})),
      blocking_(std::make_unique<boost::asio::thread_pool>(kBlockingThreads)) {
  for (int i = 0; i < kRuntimeThreads; ++i) {
    threads_.emplace_back([this] {
      // A task that throws, whatever it throws, is logged and the thread goes on serving the others.
      while (true) {
        try {
          io_->run();
          return;
        } catch (const std::exception& e) {
          base::logger(base::kTargetLib)->error("Runtime task failed: {}", e.what());
        } catch (...) {
          base::logger(base::kTargetLib)->error("Runtime task failed: {}", kUnknownTaskFailure);
        }
      }
    });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  io_->stop();
  for (auto& t : threads_) {
    t.join();
  }
  blocking_->join();
}

}  // namespace velloquent::shell
