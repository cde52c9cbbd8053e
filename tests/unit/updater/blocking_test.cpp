// Blocking work leaves the runtime's threads free and the coroutine resumes on its own executor.
#include "updater/blocking.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

namespace velloquent::updater {
namespace {

namespace asio = boost::asio;

// Thread ids seen before the await, inside the blocking work, and after resuming.
struct Threads {
  std::thread::id before, work, after;
};

TEST(BlockingPool, WorkRunsOnThePoolAndTheCoroutineResumesOnTheRuntime) {
  asio::io_context runtime;
  // The work guard keeps run() from returning while the queue is empty; resetting it at the end
  // lets run() return so the thread can be joined.
  auto guard = asio::make_work_guard(runtime);
  std::thread runtime_thread([&] { runtime.run(); });
  asio::thread_pool pool(1);

  auto task = [&]() -> asio::awaitable<Threads> {
    Threads t;
    t.before = std::this_thread::get_id();
    // Capturing t by reference holds because t lives in the coroutine frame until co_return.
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
  // The 30-second bound turns a resumption that never comes into a failure rather than a hung
  // test.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const Threads t = future.get();
  EXPECT_EQ(t.before, runtime_thread.get_id());
  EXPECT_NE(t.work, runtime_thread.get_id());
  // The work ran on the pool's one thread, and the coroutine came back to the runtime thread it
  // started on.
  EXPECT_EQ(t.after, runtime_thread.get_id());

  guard.reset();
  runtime_thread.join();
  pool.join();
}

// Work that throws, whatever it throws, comes back to the coroutine that awaits it, and the pool's
// thread serves the next work.
TEST(BlockingPool, WorkThatThrowsResumesTheCoroutineWithTheException) {
  asio::io_context runtime;
  auto guard = asio::make_work_guard(runtime);
  std::thread runtime_thread([&] { runtime.run(); });
  asio::thread_pool pool(1);

  auto task = [&pool](bool standard) -> asio::awaitable<std::string> {
    auto work = [standard]() -> std::string {
      if (standard) throw std::runtime_error("the transfer broke");
      throw 7;
    };
    try {
      co_return co_await on_blocking_pool(pool, std::move(work));
    } catch (const std::runtime_error& e) {
      co_return std::string("caught: ") + e.what();
    } catch (int value) {
      co_return "caught " + std::to_string(value);
    }
  };
  // With one pool thread, the third run shows that thread outlived both kinds of exception; a
  // non-standard exception such as an int also reaches the awaiting coroutine.
  for (const bool standard : {false, true, false}) {
    auto future = asio::co_spawn(runtime, task(standard), asio::use_future);
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(future.get(), standard ? "caught: the transfer broke" : "caught 7");
  }

  guard.reset();
  runtime_thread.join();
  pool.join();
}

}  // namespace
}  // namespace velloquent::updater
