// In-memory pasteboard for tests: an ordered list of (type, bytes), a log of the calls made, and
// types that answer no data.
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

  std::vector<std::string> types() override;
  std::optional<std::vector<std::uint8_t>> data_for_type(const std::string& type) override;
  void clear_contents() override;
  bool set_data(const std::vector<std::uint8_t>& data, const std::string& type) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Item> items_;
  std::vector<std::string> calls_;
  std::set<std::string> withheld_;
};

}  // namespace velloquent::platform::fake
