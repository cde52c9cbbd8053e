// The async runtime's threads outlive the tasks that throw: a failure is logged and the runtime goes
// on serving the tasks after it, whatever was thrown.
#include "shell/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <future>
#include <stdexcept>

namespace velloquent::shell {
namespace {

TEST(Runtime, TasksThatThrowLeaveItsThreadsServing) {
  Runtime runtime;
  // More throws than the runtime has threads: each would otherwise take one with it.
  for (int i = 0; i < 2 * Runtime::kRuntimeThreads; ++i) {
    boost::asio::post(runtime.io(), [] { throw 7; });
    boost::asio::post(runtime.io(), [] { throw std::runtime_error("a task broke"); });
  }
  std::promise<void> served;
  boost::asio::post(runtime.io(), [&served] { served.set_value(); });
  EXPECT_EQ(served.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace
}  // namespace velloquent::shell
