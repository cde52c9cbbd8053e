// Orders the paste threads: each gets a ticket when it is spawned, in the order of the final texts
// (and the fallback last), and its paste sequence runs only once every earlier ticket is done, so
// clipboard writes, Ctrl+V and clipboard restores of two pastes never interleave.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velloquent::dictation {

class PasteQueue {
 public:
  std::uint64_t take_ticket();
  // Waits until every earlier ticket is done.
  void wait_turn(std::uint64_t ticket);
  // Lets the next ticket go. Every ticket must be done exactly once, after its turn came.
  void done(std::uint64_t ticket);

 private:
  std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t issued_ = 0;
  std::uint64_t serving_ = 0;
};

// Waits for the ticket's turn on construction and passes it on on destruction.
class PasteTurn {
 public:
  PasteTurn(PasteQueue& queue, std::uint64_t ticket) : queue_(queue), ticket_(ticket) { queue_.wait_turn(ticket_); }
  ~PasteTurn() { queue_.done(ticket_); }
  PasteTurn(const PasteTurn&) = delete;
  PasteTurn& operator=(const PasteTurn&) = delete;

 private:
  PasteQueue& queue_;
  std::uint64_t ticket_;
};

}  // namespace velloquent::dictation
