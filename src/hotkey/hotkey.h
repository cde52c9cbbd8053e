// The native push-to-talk key: one modifier key held alone calls the press callback, its release the
// release callback, and a watchdog forces the release after about 60 s. Start-up, on the main
// thread and after placing the platform bundle (platform/platform.h) into managed state, calls
//   hotkey::set_ptt_key(settings.ptt_key);
//   hotkey::set_ptt_callbacks(app, on_ptt_press, on_ptt_release);   // starts the key monitor once
// save_settings calls set_ptt_key again; the shortcut commands write NATIVE_HOTKEY_PAUSED.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "hotkey/once_cell.h"
#include "platform/key_monitor.h"
#include "shell/app.h"

namespace velloquent::hotkey {

using Callback = std::function<void()>;

// Which key: 0 right Option (right Alt), 1 right Command (right Ctrl), 2 Fn (right Super).
inline std::atomic<std::uint8_t> PTT_KEY_MODE{1};
// The key is held as far as the monitor knows.
inline std::atomic<bool> PTT_KEY_DOWN{false};
// Native DOWN/UP are logged and counted but reach no callback.
inline std::atomic<bool> NATIVE_HOTKEY_PAUSED{false};
// Events with the mode's key code; the first is 1.
inline std::atomic<std::uint64_t> HOTKEY_EVENT_COUNTER{0};
// Identity of the last event the global monitor handled.
inline std::atomic<std::uintptr_t> LAST_GLOBAL_EVENT{0};
inline OnceCell<Callback> ON_PRESS;
inline OnceCell<Callback> ON_RELEASE;

// Chooses the key from the setting text: "Fn" (2), "RightCtrl" (1), anything else (0).
void set_ptt_key(std::string_view key);

// Stores the callbacks in their one-time cells (the first registration wins) and starts the key
// monitor once per process. The callbacks may run on the main thread and on watchdog threads.
void set_ptt_callbacks(shell::App& app, Callback on_press, Callback on_release);

namespace platform {

// The watchdog polls PTT_KEY_DOWN this often, this many times, before forcing the release.
inline constexpr int WATCHDOG_POLLS = 1200;
inline constexpr auto WATCHDOG_POLL = std::chrono::milliseconds(50);

// Installs the key monitor; only ever run through set_ptt_callbacks.
void start(shell::App& app);

// The handler of every monitored key event (main thread).
void handle_event(const velloquent::platform::KeyEvent& event, bool from_global);

// Forces the release when the key is still held after WATCHDOG_POLLS polls.
void hotkey_watchdog();
// Runs hotkey_watchdog on a detached thread; when no thread can be started it logs that and the
// hold goes on without a watchdog.
void start_watchdog();

namespace testing {
// Shortens the watchdog's poll interval for tests.
void set_watchdog_poll(std::chrono::milliseconds poll);
// Watchdog threads that have not ended yet.
int running_watchdogs();
}  // namespace testing

}  // namespace platform
}  // namespace velloquent::hotkey
