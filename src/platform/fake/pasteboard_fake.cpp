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

std::vector<std::string> FakePasteboard::types() {
  std::lock_guard lock(mutex_);
  calls_.push_back("types");
  std::vector<std::string> out;
  for (const auto& [type, data] : items_) {
    out.push_back(type);
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> FakePasteboard::data_for_type(const std::string& type) {
  std::lock_guard lock(mutex_);
  calls_.push_back("data " + type);
  if (withheld_.contains(type)) {
    return std::nullopt;
  }
  for (const auto& [t, data] : items_) {
    if (t == type) {
      return data;
    }
  }
  return std::nullopt;
}

void FakePasteboard::clear_contents() {
  std::lock_guard lock(mutex_);
  calls_.push_back("clear");
  items_.clear();
}

bool FakePasteboard::set_data(const std::vector<std::uint8_t>& data, const std::string& type) {
  std::lock_guard lock(mutex_);
  calls_.push_back("set " + type);
  items_.emplace_back(type, data);
  return true;
}

}  // namespace velloquent::platform::fake
