/*
 * Tests for the Sender/Receiver pair from make_channel. They cover in-order delivery, the
 * difference between Empty (sender still alive) and Disconnected (sender gone, queue drained) from
 * try_recv, recv_for and recv, send failing after the receiver is gone, a waiting receiver woken
 * from another thread, and move assignment closing the sender it overwrites.
 */
#include "audio/channel.h"

#include <gtest/gtest.h>

#include <thread>

namespace velloquent::audio {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenReportsTheEndOnceTheSenderIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_EQ(rx.try_recv().error(), RecvError::Empty);
  EXPECT_EQ(rx.recv_for(1ms).error(), RecvError::Empty);
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx.send(2));
  { auto gone = std::move(tx); }
  // Values queued before the sender was destroyed still come out, in order, before Disconnected is
  // reported.
  EXPECT_EQ(rx.recv_for(1s).value(), 1);
  EXPECT_EQ(rx.recv().value(), 2);
  EXPECT_EQ(rx.try_recv().error(), RecvError::Disconnected);
  EXPECT_EQ(rx.recv_for(1s).error(), RecvError::Disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::vector<int>>();
  EXPECT_TRUE(tx.send({1}));
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send({2}));
  // A default-constructed Sender has no channel, so send returns false.
  Sender<int> empty;
  EXPECT_FALSE(empty.send(3));
}

TEST(Channel, AWaitingReceiverWakesForAValueAndForTheEnd) {
  auto [tx, rx] = make_channel<int>();
  std::thread sender([tx = std::move(tx)]() mutable {
    tx.send(7);
    // tx goes out of scope here: the stream ends.
  });
  EXPECT_EQ(rx.recv_for(10s).value(), 7);
  EXPECT_EQ(rx.recv_for(10s).error(), RecvError::Disconnected);
  sender.join();
}

TEST(Channel, MovingASenderOverAnotherClosesTheOverwrittenOne) {
  auto [a, rx_a] = make_channel<int>();
  auto [b, rx_b] = make_channel<int>();
  // a's first channel has lost its only sender, so rx_a reports Disconnected, while b's channel
  // now belongs to a.
  a = std::move(b);
  EXPECT_EQ(rx_a.try_recv().error(), RecvError::Disconnected);
  EXPECT_TRUE(a.send(5));
  EXPECT_EQ(rx_b.try_recv().value(), 5);
}

}  // namespace
}  // namespace velloquent::audio
