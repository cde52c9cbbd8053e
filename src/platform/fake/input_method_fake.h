// Scripted input-method frameworks for tests: the probe answers what the test set, and every hold
// and give-back is recorded as a line ("hold ibus libpinyin with xkb:us::eng", "give back
// libpinyin"), with the hold failing when the test says so.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/input_method.h"

namespace velloquent::platform::fake {

class FakeInputMethods final : public InputMethods {
 public:
  void set_probe(InputMethodProbe probe);
  // The next holds fail with reason.
  void fail_hold(std::string reason);
  std::vector<std::string> calls() const;
  // What is held off now, if anything.
  std::optional<FrameworkState> held() const;

  InputMethodProbe probe() override;
  std::expected<void, std::string> hold_off(const FrameworkState& state) override;
  std::expected<void, std::string> give_back() override;
  std::string give_back_left_over() override;

 private:
  mutable std::mutex mutex_;
  InputMethodProbe probe_;
  std::optional<std::string> hold_failure_;
  std::optional<FrameworkState> held_;
  std::vector<std::string> calls_;
};

}  // namespace velloquent::platform::fake
