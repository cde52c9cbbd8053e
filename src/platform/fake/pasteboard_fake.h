// In-memory pasteboard for tests: an ordered list of (type, bytes), a log of the calls made, types
// that answer no data, and an owner that answers its types but holds the data back (a hung
// application) until told to answer.
#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/pasteboard.h"

namespace velloquent::platform::fake {

class FakePasteboard final : public Pasteboard {
 public:
  using Item = std::pair<std::string, std::vector<std::uint8_t>>;

  void put(std::vector<Item> items);
  std::vector<Item> items() const;
  std::vector<std::string> calls() const;
  // A listed type whose data comes back as none.
  void withhold_data(const std::string& type);
  // While held, a read answers the types at once and the data only at answer_held_reads (on the
  // calling thread, as the owner's late answer would arrive).
  void hold_data(bool held);
  void answer_held_reads();

  // Answers at once, on the calling thread, unless the data is held. Every type of the list is
  // offered: the fake has no bookkeeping targets.
  void read_contents(ReadUpdate update) override;
  void clear_contents() override;
  bool set_data(const std::vector<std::uint8_t>& data, const std::string& type) override;

 private:
  PasteboardContents answer_locked();

  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::vector<std::string> calls_;
  std::set<std::string> withheld_;
  bool held_ = false;
  std::vector<std::pair<ReadUpdate, PasteboardContents>> held_reads_;
};

}  // namespace velloquent::platform::fake
