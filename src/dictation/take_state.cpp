/*
 * Implements the result hand-over of a take and the registry of takes. hand_over and take_result
 * pass one StreamResult through that take's mutex-guarded slot. begin_take numbers each new take
 * under mutex_ and makes it current.
 */
#include "dictation/take_state.h"

#include <cstdlib>
#include <utility>

#include "base/log.h"

namespace velloquent::dictation {

void TakeContext::hand_over(StreamResult result) {
  {
    std::lock_guard lock(STREAMING_RESULT.mutex);
    STREAMING_RESULT.value = std::move(result);
  }
  // The slot's lock is already released here, so the notification never runs while
  // STREAMING_RESULT.mutex is held.
  STREAMING_NOTIFY.notify(number);
}

std::optional<StreamResult> TakeContext::take_result() {
  std::lock_guard lock(STREAMING_RESULT.mutex);
  return std::exchange(STREAMING_RESULT.value, std::nullopt);
}

std::shared_ptr<TakeContext> TakeState::begin_take(Press press) {
  auto take = std::make_shared<TakeContext>();
  take->press = press;
  std::lock_guard lock(mutex_);
  // The pre-increment under mutex_ gives the first take number 1, and no two takes get the same
  // number.
  take->number = ++taken_;
  if (current_) {
    // Only the process id and the visibility carry over; FRONTMOST_WINDOW starts at 0 in every new
    // take.
    take->FRONTMOST_PID = current_->FRONTMOST_PID.load();
    take->MAIN_WAS_VISIBLE = current_->MAIN_WAS_VISIBLE.load();
  }
  current_ = take;
  return take;
}

std::shared_ptr<TakeContext> TakeState::current() const {
  std::lock_guard lock(mutex_);
  return current_;
}

TakeState& take_state_of(shell::App& app) {
  auto state = app.state().get<TakeState>();
  if (!state) {
    base::logger(base::kTargetLib)->error("Take state missing from managed state");
    std::abort();
  }
  return *state;
}

}  // namespace velloquent::dictation
