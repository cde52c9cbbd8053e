// Paste turns follow the tickets, whatever order their threads reach the queue in.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "dictation/paste_queue.h"

namespace velloquent::dictation {
namespace {

TEST(PasteQueueTest, TurnsRunInTicketOrderWhenThreadsArriveInReverse) {
  PasteQueue queue;
  constexpr int kPastes = 6;
  std::vector<std::uint64_t> tickets;
  for (int i = 0; i < kPastes; ++i) {
    tickets.push_back(queue.take_ticket());
  }
  std::mutex mutex;
  std::vector<std::uint64_t> order;
  int inside = 0;
  bool overlapped = false;
  std::vector<std::thread> threads;
  for (int i = kPastes - 1; i >= 0; --i) {
    threads.emplace_back([&, ticket = tickets[static_cast<std::size_t>(i)]] {
      PasteTurn turn(queue, ticket);
      std::lock_guard lock(mutex);
      overlapped = overlapped || inside++ > 0;
      order.push_back(ticket);
      --inside;
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(order, tickets);
  EXPECT_FALSE(overlapped);
}

}  // namespace
}  // namespace velloquent::dictation
