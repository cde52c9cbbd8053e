// The tagged hand-over notification: stored permits, waking a waiter, and the timer's timeout.
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <future>
#include <thread>

#include "dictation/result_notify.h"

namespace velloquent::dictation {
namespace {

using namespace std::chrono_literals;

class NotifyTest : public ::testing::Test {
 protected:
  // The work guard stops io_.run() on runner_ from returning while no handler is queued, so timers
  // and callbacks queued later still run on that thread.
  NotifyTest() : guard_(io_.get_executor()), runner_([this] { io_.run(); }) {}
  // Resetting the guard and stopping the context must come before the join, because run() would
  // otherwise never return and the join would block.
  ~NotifyTest() override {
    guard_.reset();
    io_.stop();
    runner_.join();
  }

  std::future<std::optional<std::uint64_t>> wait(std::chrono::milliseconds timeout) {
    // A shared promise lets the callback carry it after wait returns, until the handler sets the
    // value.
    auto promise = std::make_shared<std::promise<std::optional<std::uint64_t>>>();
    auto answer = promise->get_future();
    notify_.wait(io_, timeout, [promise](std::optional<std::uint64_t> take) { promise->set_value(take); });
    return answer;
  }

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread runner_;
  ResultNotify notify_;
};

TEST_F(NotifyTest, StoredPermitIsConsumedAtOnceByTheNextWait) {
  notify_.notify(3);
  notify_.notify(4);  // one permit: the later tag replaces the earlier one
  auto first = wait(10s);
  // The 5 s limit only bounds how long a failing test blocks.
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(first.get(), std::optional<std::uint64_t>(4));
  EXPECT_FALSE(notify_.has_permit());
  // With the permit used up, this wait has nothing to take and ends at its 50 ms timeout with
  // nullopt.
  auto second = wait(50ms);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(second.get(), std::nullopt);
}

TEST_F(NotifyTest, NotificationWakesAWaiterWithItsTake) {
  auto waiting = wait(10s);
  // No answer within 20 ms shows the waiter blocks until a notification, long before its 10 s
  // timeout.
  EXPECT_EQ(waiting.wait_for(20ms), std::future_status::timeout);
  notify_.notify(7);
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), std::optional<std::uint64_t>(7));
  EXPECT_FALSE(notify_.has_permit());
}

TEST_F(NotifyTest, NotificationAfterATimeoutIsStoredForTheNextWait) {
  auto timed_out = wait(20ms);
  ASSERT_EQ(timed_out.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(timed_out.get(), std::nullopt);
  notify_.notify(9);
  // With no waiter left, notify keeps the tag as a permit instead of dropping it.
  EXPECT_TRUE(notify_.has_permit());
}

}  // namespace
}  // namespace velloquent::dictation
