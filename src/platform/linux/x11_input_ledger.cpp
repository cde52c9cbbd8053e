#include "platform/linux/x11_input_ledger.h"

namespace velloquent::platform::x11 {

namespace {
// Expectations the monitor never consumed (it is not running) are dropped beyond this many.
constexpr std::size_t kMaxExpected = 4096;
}  // namespace

void InputLedger::expect(int keycode, bool press, Origin origin) {
  std::lock_guard lock(mutex_);
  if (!observing_) {
    return;
  }
  if (expected_.size() >= kMaxExpected) {
    expected_.pop_front();
  }
  expected_.push_back({keycode, press, origin});
}

std::optional<InputLedger::Origin> InputLedger::consume(int keycode, bool press) {
  std::lock_guard lock(mutex_);
  for (auto it = expected_.begin(); it != expected_.end(); ++it) {
    if (it->keycode == keycode && it->press == press) {
      const Origin origin = it->origin;
      expected_.erase(it);
      return origin;
    }
  }
  return std::nullopt;
}

void InputLedger::start_observing(const std::array<bool, 256>& down_now) {
  std::lock_guard lock(mutex_);
  observing_ = true;
  user_down_ = down_now;
}

void InputLedger::set_user_down(int keycode, bool down) {
  std::lock_guard lock(mutex_);
  if (keycode >= 0 && keycode < 256) {
    user_down_[static_cast<std::size_t>(keycode)] = down;
  }
}

bool InputLedger::user_down(int keycode, bool fallback_down) const {
  std::lock_guard lock(mutex_);
  if (!observing_ || keycode < 0 || keycode >= 256) {
    return fallback_down;
  }
  return user_down_[static_cast<std::size_t>(keycode)];
}

}  // namespace velloquent::platform::x11
