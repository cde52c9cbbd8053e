/*
 * Stands in for the input-method frameworks: tests script the probe answer and a hold failure, and
 * each framework call appends a line to calls_ under one mutex, so calls() shows their order.
 */
#include "platform/fake/input_method_fake.h"

namespace velloquent::platform::fake {

void FakeInputMethods::set_probe(InputMethodProbe probe) {
  std::lock_guard lock(mutex_);
  probe_ = std::move(probe);
}

void FakeInputMethods::fail_hold(std::string reason) {
  std::lock_guard lock(mutex_);
  hold_failure_ = std::move(reason);
}

std::vector<std::string> FakeInputMethods::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::optional<FrameworkState> FakeInputMethods::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

InputMethodProbe FakeInputMethods::probe() {
  std::lock_guard lock(mutex_);
  calls_.emplace_back("probe");
  return probe_;
}

// The hold line is logged before the failure check, so a failed hold still shows in calls() but
// leaves held_ as it was.
std::expected<void, std::string> FakeInputMethods::hold_off(const FrameworkState& state) {
  std::lock_guard lock(mutex_);
  calls_.push_back("hold " + std::string(to_string(state.framework)) + " " + state.engine + " with " +
                   state.layout_engine);
  if (hold_failure_) {
    return std::unexpected(*hold_failure_);
  }
  held_ = state;
  return {};
}

// Logs and clears only when something is held; with nothing held it succeeds without a line.
std::expected<void, std::string> FakeInputMethods::give_back() {
  std::lock_guard lock(mutex_);
  if (held_) {
    calls_.push_back("give back " + held_->engine);
    held_.reset();
  }
  return {};
}

std::string FakeInputMethods::give_back_left_over() {
  std::lock_guard lock(mutex_);
  // Returns an empty string every time: nothing is reported as given back.
  calls_.emplace_back("give back left over");
  return {};
}

}  // namespace velloquent::platform::fake
