/*
 * Installs the platform key monitor and turns its events into push-to-talk press and release
 * calls. Events are filtered to the current mode's key, and the mode's modifier flag tells a press
 * from a release. A press starts the watchdog, and PTT_KEY_DOWN decides which release path fires.
 */
#include <sys/syscall.h>
#include <unistd.h>


#include "base/log.h"
#include "hotkey/hotkey.h"
#include "hotkey/mode.h"
#include "platform/platform.h"

namespace velloquent::hotkey::platform {

namespace vp = velloquent::platform;

void start(shell::App& app) {
  auto log = base::logger(base::kTargetHotkeyPlatform);
  log->info("[hotkey] platform::start() ENTERED (pid={}, tid={})", ::getpid(), static_cast<long>(::syscall(SYS_gettid)));
  const auto bundle = app.state().get<vp::Platform>();
  if (!bundle || !bundle->key_monitor) {
    log->error("[hotkey] no key monitor source available");
    return;
  }
  auto started = bundle->key_monitor->start([](const vp::KeyEvent& event, bool from_global) {
    // An event the global monitor already handled is not handled again.
    if (!from_global && event.identity == LAST_GLOBAL_EVENT.load()) {
      return;
    }
    handle_event(event, from_global);
  });
  if (!started) {
    log->error("[hotkey] key monitor failed to start: {}", started.error());
    return;
  }
  log->info("Native PTT hotkey started ({})", mode_of(PTT_KEY_MODE.load()).start_name);
}

void handle_event(const vp::KeyEvent& event, bool from_global) {
  if (from_global) {
    LAST_GLOBAL_EVENT.store(event.identity);
  }
  const Mode mode = mode_of(PTT_KEY_MODE.load());
  // The mode is read for each event, so set_ptt_key takes effect on the next event; other keys are
  // not counted.
  if (event.key_code != mode.key_code) {
    return;
  }
  const std::uint64_t number = HOTKEY_EVENT_COUNTER.fetch_add(1) + 1;
  auto log = base::logger(base::kTargetHotkeyPlatform);
  // The flag set means the key went down; the flag clear means it came up.
  if ((event.modifier_flags & mode.flag) != 0) {
    log->info("[hotkey] {} DOWN (event#{})", mode.short_name, number);
    PTT_KEY_DOWN.store(true);
    // While paused the key is still marked down, so its UP clears the mark without calling
    // release.
    if (NATIVE_HOTKEY_PAUSED.load()) {
      return;
    }
    if (const auto* press = ON_PRESS.get(); press && *press) {
      (*press)();
    }
    start_watchdog();
    return;
  }
  log->info("[hotkey] {} UP (event#{})", mode.short_name, number);
  // Only one release per hold: an UP without a recorded DOWN, or one after the watchdog already
  // forced the release, calls nothing.
  if (!PTT_KEY_DOWN.exchange(false)) {
    return;
  }
  if (NATIVE_HOTKEY_PAUSED.load()) {
    return;
  }
  if (const auto* release = ON_RELEASE.get(); release && *release) {
    (*release)();
  }
}

}  // namespace velloquent::hotkey::platform
