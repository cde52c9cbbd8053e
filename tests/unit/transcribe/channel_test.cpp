/*
 * Checks a bounded channel made as a sender and receiver pair with a fixed capacity. send blocks
 * while the queue is full and fails once the receiver is released; receive returns nullopt once
 * the sender is gone and the queue is empty. try_receive never blocks, and a notify callback fires
 * on each send and on close.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/process.h"
#include "transcribe/bounded_channel.h"

namespace velloquent::transcribe {
namespace {

using namespace std::chrono_literals;

TEST(BoundedChannel, SendWaitsWhileFullAndResumesWhenTaken) {
  auto [tx, rx] = make_bounded_channel<int>(2);
  ASSERT_TRUE(tx.send(1));
  ASSERT_TRUE(tx.send(2));
  std::atomic<bool> third_sent{false};
  // The sender is moved into the thread, so it is destroyed when the thread ends, which closes the
  // channel for the final receive.
  std::thread sender([&, t = std::move(tx)]() mutable {
    third_sent = t.send(3);
  });
  // The third send cannot complete while two values are queued.
  EXPECT_FALSE(testing::wait_until([&] { return third_sent.load(); }, 100ms));
  EXPECT_EQ(rx.receive(), 1);
  EXPECT_TRUE(testing::wait_until([&] { return third_sent.load(); }, 5s));
  sender.join();
  EXPECT_EQ(rx.receive(), 2);
  EXPECT_EQ(rx.receive(), 3);
  EXPECT_EQ(rx.receive(), std::nullopt);  // the sender is gone
}

TEST(BoundedChannel, SendFailsOnceTheReceiverIsGoneAndWakesABlockedSender) {
  auto [tx, rx] = make_bounded_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<int> outcome{-1};
  std::thread sender([&, t = std::move(tx)]() mutable { outcome = t.send(2) ? 1 : 0; });
  EXPECT_FALSE(testing::wait_until([&] { return outcome.load() != -1; }, 100ms));
  // Releasing the receiver wakes the blocked sender, whose send returns false.
  rx.release();
  EXPECT_TRUE(testing::wait_until([&] { return outcome.load() == 0; }, 5s));
  sender.join();
}

TEST(BoundedChannel, TryReceiveAndNotify) {
  auto [tx, rx] = make_bounded_channel<int>(16);
  std::atomic<int> notified{0};
  rx.set_notify([&] { ++notified; });
  int value = 0;
  EXPECT_EQ(rx.try_receive(value), TryReceive::Empty);
  ASSERT_TRUE(tx.send(7));
  // The notify callback fires on send and again on close, once each.
  EXPECT_EQ(notified.load(), 1);
  tx.close();
  EXPECT_EQ(notified.load(), 2);
  EXPECT_EQ(rx.try_receive(value), TryReceive::Value);  // queued values outlive the sender
  EXPECT_EQ(value, 7);
  // The queue drains first, and only then is the channel reported Closed.
  EXPECT_EQ(rx.try_receive(value), TryReceive::Closed);
}

}  // namespace
}  // namespace velloquent::transcribe
