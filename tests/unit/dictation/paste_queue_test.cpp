// Paste turns follow the tickets, whatever order their threads reach the queue in.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
  // Counted outside any lock of the test: only the queue keeps two turns apart.
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::thread> threads;
  for (int i = kPastes - 1; i >= 0; --i) {
    threads.emplace_back([&, ticket = tickets[static_cast<std::size_t>(i)]] {
      PasteTurn turn(queue, ticket);
      if (inside.fetch_add(1) > 0) overlapped = true;
      {
        std::lock_guard lock(mutex);
        order.push_back(ticket);
      }
      // A turn that lasts, as a paste does, so that a second one let in early would be seen.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      inside.fetch_sub(1);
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
