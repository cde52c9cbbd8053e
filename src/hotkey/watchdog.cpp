#include <atomic>
#include <thread>

#include "base/log.h"
#include "hotkey/hotkey.h"

namespace velloquent::hotkey::platform {

namespace {
std::atomic<std::chrono::milliseconds::rep> g_poll_ms{WATCHDOG_POLL.count()};
}  // namespace

void testing::set_watchdog_poll(std::chrono::milliseconds poll) { g_poll_ms.store(poll.count()); }

void hotkey_watchdog() {
  for (int i = 0; i < WATCHDOG_POLLS; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(g_poll_ms.load()));
    if (!PTT_KEY_DOWN.load()) {
      return;
    }
  }
  if (!PTT_KEY_DOWN.exchange(false)) {
    return;
  }
  if (NATIVE_HOTKEY_PAUSED.load()) {
    return;
  }
  base::logger(base::kTargetHotkeyPlatform)->info("[hotkey] watchdog: timeout (60s), forcing ON_RELEASE");
  if (const auto* release = ON_RELEASE.get(); release && *release) {
    (*release)();
  }
}

}  // namespace velloquent::hotkey::platform
