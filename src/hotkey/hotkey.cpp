/*
 * Maps the setting text to a key mode and stores the push-to-talk callbacks, starting the platform
 * key monitor on the first registration only.
 */
#include "hotkey/hotkey.h"

#include <mutex>

#include "base/log.h"

namespace velloquent::hotkey {

namespace {
std::once_flag MONITOR_STARTED;
}  // namespace

void set_ptt_key(std::string_view key) {
  std::uint8_t mode = 0;
  if (key == "Fn") {
    mode = 2;
  } else if (key == "RightCtrl") {
    mode = 1;
  }
  PTT_KEY_MODE.exchange(mode);
  base::logger(base::kTargetHotkey)->info("[hotkey] PTT key set to '{}' (mode={})", key, mode);
}

void set_ptt_callbacks(shell::App& app, Callback on_press, Callback on_release) {
  ON_PRESS.set(std::move(on_press));
  ON_RELEASE.set(std::move(on_release));
  // Later calls neither replace the callbacks nor start a second monitor.
  std::call_once(MONITOR_STARTED, [&app] { platform::start(app); });
}

}  // namespace velloquent::hotkey
