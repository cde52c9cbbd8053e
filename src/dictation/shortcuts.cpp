/*
 * Registers the recording, web-window and Escape shortcuts through the Services hooks and turns
 * their callbacks into take work on detached threads. A recording press is debounced against
 * LAST_PRESS_MS and refused while quitting or while START_BUSY is set. An accepted press gets the
 * next press number and spawns the press thread, which clears START_BUSY when done. A release goes
 * on only if PTT_HELD was set, and spawns the release thread with the current press number.
 * Re-registration first drops the previous text, then registers the new one.
 */
#include "dictation/shortcuts.h"

#include "base/log.h"
#include "dictation/context.h"
#include "dictation/take_end.h"
#include "dictation/take_start.h"
#include "dictation/take_state.h"
#include "dictation/threads.h"

namespace velloquent::dictation {
namespace {

auto log() { return base::logger(base::kTargetLib); }

// Empty or unparsable text is never passed to unregister, and the unregister result is ignored.
void unregister_if_parsable(Services& services, const std::string& text) {
  if (text.empty() || !services.parse_shortcut(text)) {
    return;
  }
  (void)services.unregister_shortcut(text);
}

}  // namespace

std::uint64_t unix_millis_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before the epoch gives a negative count, which is clamped to 0.
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

void register_shortcut(shell::App& app, const settings::AppSettings& settings) {
  if (settings.shortcut.empty()) {
    return;
  }
  auto& services = services_of(app);
  // An unparsable shortcut is logged and left unregistered; a failed registration itself is not
  // reported.
  if (auto parsed = services.parse_shortcut(settings.shortcut); !parsed) {
    log()->error("Invalid shortcut '{}': {}", settings.shortcut, parsed.error());
    return;
  }
  (void)services.register_shortcut(settings.shortcut, [&app](bool pressed) { on_record_shortcut(app, pressed); });
}

void re_register_shortcut(shell::App& app, const std::string& previous, const settings::AppSettings& settings) {
  auto& services = services_of(app);
  unregister_if_parsable(services, previous);
  // The native hotkey is paused whenever the new settings name a shortcut, even one that then
  // fails to parse.
  services.set_native_hotkey_paused(!settings.shortcut.empty());
  register_shortcut(app, settings);
}

void register_web_window_shortcut(shell::App& app, const settings::AppSettings& settings) {
  if (settings.web_shortcut.empty()) {
    return;
  }
  auto& services = services_of(app);
  if (auto parsed = services.parse_shortcut(settings.web_shortcut); !parsed) {
    log()->error("Invalid web shortcut '{}': {}", settings.web_shortcut, parsed.error());
    return;
  }
  (void)services.register_shortcut(settings.web_shortcut,
                                   [&app](bool pressed) { on_web_window_shortcut(app, pressed); });
  log()->info("Web window shortcut registered: {}", settings.web_shortcut);
}

void re_register_web_window_shortcut(shell::App& app, const std::string& previous,
                                     const settings::AppSettings& settings) {
  unregister_if_parsable(services_of(app), previous);
  register_web_window_shortcut(app, settings);
}

void register_escape(shell::App& app) {
  (void)services_of(app).register_shortcut(kEscapeShortcut, [&app](bool pressed) { on_escape_shortcut(app, pressed); });
}

void unregister_escape(shell::App& app) { (void)services_of(app).unregister_shortcut(kEscapeShortcut); }

void on_record_shortcut(shell::App& app, bool pressed) {
  auto& state = take_state_of(app);
  if (pressed) {
    const auto now = unix_millis_now();
    // Example: last press at 10000 ms and now at 10300 ms gives 300 < 500, so the press is
    // ignored.
    if (now - state.LAST_PRESS_MS.load() < SHORTCUT_DEBOUNCE_MS) {
      return;
    }
    // The time is stored before the quit and busy checks, so a refused press still restarts the
    // debounce window.
    state.LAST_PRESS_MS = now;
    if (state.QUITTING) {
      return;
    }
    bool expected = false;
    // Only one start runs at a time; ptt_press_thread clears START_BUSY when its start returns.
    if (!state.START_BUSY.compare_exchange_strong(expected, true)) {
      return;
    }
    // fetch_add returns the old count, so a counter at 4 gives this press number 5.
    const Press press{state.PRESS_NUMBER.fetch_add(1) + 1, InputPath::Shortcut};
    state.PTT_HELD = true;
    state.FINAL_RECEIVED = false;
    log()->info("Shortcut pressed: start recording");
    spawn_detached([&app, press] { ptt_press_thread(app, press); });
    return;
  }
  // exchange clears PTT_HELD, so only the first release after an accepted press ends anything.
  if (!state.PTT_HELD.exchange(false)) {
    return;
  }
  // The release thread ends only a take begun by this number or an earlier one.
  const auto press = state.PRESS_NUMBER.load();
  log()->info("Shortcut released: stop recording");
  spawn_detached([&app, press] { shortcut_release_thread(app, press); });
}

void on_web_window_shortcut(shell::App& app, bool pressed) {
  if (!pressed) {
    return;
  }
  const auto now = unix_millis_now();
  // Same 500 ms debounce, but nothing refuses the window while quitting or busy.
  if (now - LAST_WEB_SHORTCUT_MS.load() < SHORTCUT_DEBOUNCE_MS) {
    return;
  }
  LAST_WEB_SHORTCUT_MS = now;
  services_of(app).open_web_window();
}

void on_escape_shortcut(shell::App& app, bool pressed) {
  if (!pressed) {
    return;
  }
  log()->info("Escape triggered");
  spawn_detached([&app] { escape_thread(app); });
}

}  // namespace velloquent::dictation
