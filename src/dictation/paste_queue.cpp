/*
 * Tickets are issued in increasing order and served strictly in turn; done advances only for the
 * ticket now being served, then wakes every waiter to recheck.
 */
#include "dictation/paste_queue.h"

namespace velloquent::dictation {

std::uint64_t PasteQueue::take_ticket() {
  std::lock_guard lock(mutex_);
  return issued_++;
}

void PasteQueue::wait_turn(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  turn_.wait(lock, [&] { return serving_ == ticket; });
}

void PasteQueue::done(std::uint64_t ticket) {
  {
    std::lock_guard lock(mutex_);
    if (serving_ == ticket) {
      ++serving_;
    }
  }
  turn_.notify_all();
}

}  // namespace velloquent::dictation
