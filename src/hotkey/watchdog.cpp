/*
 * Starts a watchdog thread for each press that force-releases a key held too long, keeping a count
 * of live watchdog threads and an adjustable poll interval for tests.
 */
#include <atomic>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "hotkey/hotkey.h"

namespace velloquent::hotkey::platform {

namespace {
std::atomic<std::chrono::milliseconds::rep> g_poll_ms{WATCHDOG_POLL.count()};
std::atomic<int> g_running{0};

// Counts the watchdog as running from before its thread exists until its body ends.
struct Running {
  Running() = default;
  ~Running() { g_running.fetch_sub(1); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};
}  // namespace

void start_watchdog() {
  // Counted before the thread exists so running_watchdogs includes it from the start; undone below
  // if thread creation throws.
  g_running.fetch_add(1);
  try {
    std::thread([] {
      const Running running;
      hotkey_watchdog();
    }).detach();
  } catch (const std::system_error& e) {
    g_running.fetch_sub(1);
    base::logger(base::kTargetHotkeyPlatform)->info("[hotkey] watchdog thread could not be started: {}", e.what());
  }
}

void testing::set_watchdog_poll(std::chrono::milliseconds poll) { g_poll_ms.store(poll.count()); }
int testing::running_watchdogs() { return g_running.load(); }

void hotkey_watchdog() {
  for (int i = 0; i < WATCHDOG_POLLS; ++i) {
    // The interval is read on each poll; at the default of 1200 polls of 50 ms, the release is
    // forced after about 60 s.
    std::this_thread::sleep_for(std::chrono::milliseconds(g_poll_ms.load()));
    if (!PTT_KEY_DOWN.load()) {
      return;
    }
  }
  // This exchange and the UP handler's exchange both clear the same flag, so only one of them
  // calls release.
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
