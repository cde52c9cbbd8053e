#include "dictation/take_state.h"

namespace velloquent::dictation {

std::shared_ptr<TakeContext> current_take() {
  std::lock_guard lock(CURRENT_TAKE.mutex);
  return CURRENT_TAKE.value;
}

void reset_take_state_for_tests() {
  START_BUSY = false;
  PTT_HELD = false;
  FINAL_RECEIVED = false;
  RECORDING_IN_PROGRESS = false;
  MAIN_WAS_VISIBLE = false;
  FRONTMOST_PID = 0;
  LAST_PRESS_MS = 0;
  GAVE_UP_PRESS = 0;
  {
    std::lock_guard lock(CLIPBOARD_BACKUP.mutex);
    CLIPBOARD_BACKUP.value.reset();
  }
  {
    std::lock_guard lock(FINAL_TEXT.mutex);
    FINAL_TEXT.value.reset();
  }
  {
    std::lock_guard lock(STREAMING_RESULT.mutex);
    STREAMING_RESULT.value.reset();
  }
  {
    std::lock_guard lock(CURRENT_TAKE.mutex);
    CURRENT_TAKE.value.reset();
  }
  STREAMING_NOTIFY.clear();
}

}  // namespace velloquent::dictation
