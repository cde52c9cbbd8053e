/*
 * Keeps items_ as the pasteboard contents and logs each call in calls_. A read builds its answer
 * under the mutex through answer_locked. While data is held, the full answer is queued with its
 * callback, and the caller gets the ownership flag with no items and complete set to false;
 * answer_held_reads later delivers the queued answers.
 */
#include "platform/fake/pasteboard_fake.h"

namespace velloquent::platform::fake {

void FakePasteboard::put(std::vector<Item> items) {
  std::lock_guard lock(mutex_);
  items_ = std::move(items);
}

std::vector<FakePasteboard::Item> FakePasteboard::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::vector<std::string> FakePasteboard::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakePasteboard::withhold_data(const std::string& type) {
  std::lock_guard lock(mutex_);
  withheld_.insert(type);
}

void FakePasteboard::hold_data(bool held) {
  std::lock_guard lock(mutex_);
  held_ = held;
}

void FakePasteboard::answer_held_reads() {
  std::vector<std::pair<ReadUpdate, PasteboardContents>> reads;
  {
    std::lock_guard lock(mutex_);
    // Empties the queue under the lock but runs the callbacks outside it, so a callback may call
    // back into the pasteboard without locking mutex_ twice.
    reads = std::exchange(held_reads_, {});
  }
  for (auto& [update, found] : reads) update(found);
}

// The caller must hold mutex_. Withheld types and empty data are logged as read but left out of
// the answer.
PasteboardContents FakePasteboard::answer_locked() {
  PasteboardContents found;
  found.owned = !items_.empty();
  found.complete = true;
  calls_.push_back("types");
  for (const auto& [type, data] : items_) {
    calls_.push_back("data " + type);
    if (!withheld_.contains(type) && !data.empty()) found.items.emplace_back(type, data);
  }
  return found;
}

void FakePasteboard::read_contents(ReadUpdate update) {
  PasteboardContents found;
  {
    std::lock_guard lock(mutex_);
    found = answer_locked();
    if (held_) {
      held_reads_.emplace_back(update, found);
      found.items.clear();
      found.complete = false;
    }
  }
  update(found);
}

void FakePasteboard::clear_contents() {
  std::lock_guard lock(mutex_);
  calls_.push_back("clear");
  items_.clear();
}

bool FakePasteboard::set_data(const std::vector<std::uint8_t>& data, const std::string& type) {
  std::lock_guard lock(mutex_);
  calls_.push_back("set " + type);
  // Appends without replacing an item of the same type, so a caller starts fresh with
  // clear_contents.
  items_.emplace_back(type, data);
  return true;
}

}  // namespace velloquent::platform::fake
