// Blocking work leaves the runtime's threads free and the coroutine resumes on its own executor.
#include "updater/blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <thread>

namespace velloquent::updater {
namespace {

namespace asio = boost::asio;

struct Threads {
  std::thread::id before, work, after;
};

TEST(BlockingPool, WorkRunsOnThePoolAndTheCoroutineResumesOnTheRuntime) {
  asio::io_context runtime;
  auto guard = asio::make_work_guard(runtime);
  std::thread runtime_thread([&] { runtime.run(); });
  asio::thread_pool pool(1);

  auto task = [&]() -> asio::awaitable<Threads> {
    Threads t;
    t.before = std::this_thread::get_id();
    auto work = [&t] {
      t.work = std::this_thread::get_id();
      return std::string("done");
    };
    const std::string result = co_await on_blocking_pool(pool, std::move(work));
    EXPECT_EQ(result, "done");
    t.after = std::this_thread::get_id();
    co_return t;
  };
  auto future = asio::co_spawn(runtime, task(), asio::use_future);
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Threads t = future.get();
  EXPECT_EQ(t.before, runtime_thread.get_id());
  EXPECT_NE(t.work, runtime_thread.get_id());
  EXPECT_EQ(t.after, runtime_thread.get_id());

  guard.reset();
  runtime_thread.join();
  pool.join();
}

}  // namespace
}  // namespace velloquent::updater
