#include "platform/linux/x11_input_ledger.h"

#include <vector>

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

bool InputLedger::observing() const {
  std::lock_guard lock(mutex_);
  return observing_;
}

std::uint64_t InputLedger::add_user_key_listener(UserKeyListener listener) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_listener_++;
  listeners_[id] = std::make_shared<UserKeyListener>(std::move(listener));
  return id;
}

void InputLedger::remove_user_key_listener(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void InputLedger::report_user_key(int keycode, bool press, std::uint32_t server_time) {
  std::vector<std::shared_ptr<UserKeyListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    if (keycode >= 0 && keycode < 256) {
      user_down_[static_cast<std::size_t>(keycode)] = press;
      if (!press) {
        last_release_[static_cast<std::size_t>(keycode)] = server_time;
      }
    }
    for (const auto& [id, listener] : listeners_) {
      listeners.push_back(listener);
    }
  }
  // Outside the lock: a listener may add or remove listeners.
  for (const auto& listener : listeners) {
    (*listener)(keycode, press);
  }
}

bool InputLedger::released_since(int keycode, std::uint32_t server_time) const {
  std::lock_guard lock(mutex_);
  if (keycode < 0 || keycode >= 256) {
    return false;
  }
  const auto& release = last_release_[static_cast<std::size_t>(keycode)];
  // Server time is a 32-bit millisecond count that wraps around.
  return release && static_cast<std::int32_t>(*release - server_time) >= 0;
}

std::shared_ptr<InputLedger> shared_input_ledger() {
  static const auto ledger = std::make_shared<InputLedger>();
  return ledger;
}

}  // namespace velloquent::platform::x11
