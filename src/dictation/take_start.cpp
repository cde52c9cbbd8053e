#include "dictation/take_start.h"

#include <exception>
#include <optional>
#include <string>

#include "audio/capture.h"
#include "base/log.h"
#include "dictation/context.h"
#include "dictation/delivery.h"
#include "dictation/screen_bounds.h"
#include "dictation/shortcuts.h"
#include "dictation/take_end.h"
#include "dictation/threads.h"
#include "settings/settings.h"
#include "shell/quit_request.h"

namespace velloquent::dictation {
namespace {

auto log() { return base::logger(base::kTargetLib); }

// A quit has begun: the quit's own handling (the framework's request at a signal, the takes' flag
// once the loop handles it).
bool quit_under_way(const TakeState& state) { return state.QUITTING || shell::quit_requested(); }

// What a start has taken so far, given back when a quit stops it half-way.
struct StartHeld {
  bool overlay = false;
  bool escape = false;
};

// A quit came while take was starting: it goes no further (no recorder, no session), ends unless the
// quit has ended it already, and gives back what the start took. The saved clipboard is only a copy;
// the main window stays hidden, the app is going.
void stop_start_for_quit(shell::App& app, TakeState& state, TakeContext& take, const StartHeld& held) {
  log()->info("Start of take {} stopped: quitting", take.number);
  take.discarded = true;
  if (take.claim_end()) {
    take.cancelled = true;
    state.RECORDING_IN_PROGRESS = false;
  }
  if (held.escape) unregister_escape(app);
  if (held.overlay) close_overlay(app);
}

}  // namespace

void on_ptt_press(shell::App& app) {
  auto& state = take_state_of(app);
  if (state.QUITTING) {
    return;
  }
  bool expected = false;
  if (!state.START_BUSY.compare_exchange_strong(expected, true)) {
    return;
  }
  const Press press{state.PRESS_NUMBER.fetch_add(1) + 1, InputPath::NativeKey};
  state.PTT_HELD = true;
  state.FINAL_RECEIVED = false;
  log()->info("PTT press: start recording");
  spawn_detached([&app, press] { ptt_press_thread(app, press); });
}

void on_ptt_release(shell::App& app) {
  auto& state = take_state_of(app);
  if (!state.PTT_HELD.exchange(false)) {
    return;
  }
  const auto press = state.PRESS_NUMBER.load();
  log()->info("PTT release: stop recording");
  spawn_detached([&app, press] { ptt_release_thread(app, press); });
}

void ptt_press_thread(shell::App& app, Press press) {
  if (!recorder_of(app).is_recording()) {
    start_recording(app, press);
  }
  take_state_of(app).START_BUSY = false;
}

FrontmostFound capture_frontmost_app(shell::App& app, TakeContext& take) {
  auto& services = services_of(app);
  if (const auto pid = services.frontmost_pid()) {
    take.FRONTMOST_PID = static_cast<std::int64_t>(*pid);
    log()->debug("Saved frontmost app PID: {}", *pid);
    return {*pid, 0};
  }
  // A window that names no process (Tk sets no _NET_WM_PID) is itself what the focus goes back to.
  if (const auto window = services.paste_target(); window && window->id != 0) {
    take.FRONTMOST_WINDOW = window->id;
    log()->debug("Saved frontmost window {:#x} ({}): it names no process", window->id, window->wm_class);
    return {0, window->id};
  }
  log()->warn("No frontmost application found");
  return {};
}

void set_overlay_collection_behavior(shell::App& app) { services_of(app).apply_collection_behavior(kOverlayLabel); }

void start_recording(shell::App& app, Press press) {
  auto& state = take_state_of(app);
  // 1. Single entry over the whole take.
  bool expected = false;
  if (!state.RECORDING_IN_PROGRESS.compare_exchange_strong(expected, true)) {
    log()->warn("Recording already in progress, ignoring start request");
    return;
  }
  auto& services = services_of(app);
  auto take = state.begin_take(press);
  // Each step that blocks is followed by a look at the quit: a quit that meets the start stops it
  // there, before the overlay, the session and the recorder when it can. The quit sees this take as
  // current from here on, or this look sees the quit.
  StartHeld held;
  const auto stopped_by_quit = [&] {
    if (!quit_under_way(state)) return false;
    stop_start_for_quit(app, state, *take, held);
    return true;
  };
  if (stopped_by_quit()) return;

  // 2. The application that receives this take's text.
  FrontmostFound front;
  try {
    front = shell::run_on_main(app, [&app, &take] { return capture_frontmost_app(app, *take); });
  } catch (const std::exception&) {
    front = {};  // the answer never came
  }
  if (stopped_by_quit()) return;

  // 3. One read of the settings serves the whole start.
  take->settings = settings::get_settings();
  const auto& settings = take->settings;
  const auto position = overlay_position(cursor_screen_bounds(app), settings.overlay_rx, settings.overlay_ry);

  // 4-5. The take's final text starts empty; the user's clipboard is saved for the take's pastes.
  // Its owner answers beside the take, on the main thread, while this start goes on: the recorder
  // never waits for the clipboard (an owner that hangs would cost the take its speech). The first
  // paste takes what has come by then (dictation/clipboard_backup).
  {
    ClipboardWait wait;
    {
      // A paste of an earlier take may have its text on the clipboard right now.
      std::lock_guard in_use(state.clipboard_mutex);
      // Read before the content: a copy made during the read counts as a change.
      take->backup_change_count = services.clipboard_change_count();
      if (state.clipboard_in_use) {
        wait = [saved = state.clipboard_in_use](std::chrono::steady_clock::time_point) {
          return ClipboardFound{true, false, true, saved};
        };
      } else {
        wait = services.read_clipboard();
      }
    }
    std::lock_guard lock(take->backup_read.mutex);
    take->backup_read.value = {std::move(wait), std::chrono::steady_clock::now()};
  }
  if (stopped_by_quit()) return;

  // 6. Hide the main window, remembering whether it was visible.
  if (services.window_exists(kMainLabel)) {
    const auto visible = services.window_visible(kMainLabel);
    take->MAIN_WAS_VISIBLE = visible.value_or(false);
    (void)services.hide_window(kMainLabel);
  }
  if (stopped_by_quit()) return;

  // 7. The overlay.
  const OverlayRequest overlay{
      std::string(kOverlayLabel), "/src/overlay/index.html", OVERLAY_WIDTH, OVERLAY_HEIGHT, position.x, position.y};
  if (auto built = services.build_overlay(overlay); built) {
    held.overlay = true;
    log()->info("Overlay window created");
    app.post_to_main([&app] { set_overlay_collection_behavior(app); });
  } else {
    log()->error("Failed to create overlay: {}", built.error());
  }
  if (stopped_by_quit()) return;

  // 8. The start cue blocks this thread until it has played.
  if (settings.sound_enabled) {
    services.play_start_cue();
  }
  if (stopped_by_quit()) return;

  // 9-10.
  const std::string token = services.access_token();
  std::optional<std::string> language;
  if (settings.language != "auto") {
    language = settings.language;
  }

  // 11-13. The take's result slot starts empty. The session is spawned before the recorder starts;
  // early chunks wait in the channel.
  auto [pcm_tx, pcm_rx] = audio::make_channel<audio::PcmMessage>();
  FinalTextCallback on_final{&app, take, front.pid, settings.direct_typing, front.window};
  run_streaming_session(app, take, std::move(pcm_rx), token, std::move(language), std::move(on_final),
                        settings.polish_mode);

  // 14-15. A device that cannot be opened ends the take as failed. The session, spawned already,
  // ends at the close of its audio when the sender is dropped here.
  if (stopped_by_quit()) return;
  recorder_of(app).start(std::make_shared<AppEventSink>(app), std::move(pcm_tx), [&app, take](std::string error) {
    spawn_detached([&app, take, error = std::move(error)] { end_failed_take(app, take, error); });
  });
  if (quit_under_way(state)) {
    // The quit came while the recorder was starting: its capture ends before it records (the quit
    // abandons the recorder too; whichever comes last catches it).
    recorder_of(app).abandon();
    stop_start_for_quit(app, state, *take, held);
    return;
  }
  log()->info("Recording started");
  register_escape(app);
  held.escape = true;
  if (take->ended()) {
    unregister_escape(app);  // the device failed at once and that end came before the registration
    held.escape = false;
  }
  if (stopped_by_quit()) return;

  // The key went up and its release thread gave up while this start was still running: without a
  // new release the take would record until the next press. That release may see this start done
  // at the same moment; whichever of the two takes the press back goes on with the take.
  take->start_done = true;
  auto gave_up = press.number;
  if (state.GAVE_UP_PRESS.compare_exchange_strong(gave_up, 0) && !take->ended()) {
    log()->info("Release of take {} came before its start finished, ending it now", take->number);
    spawn_detached([&app, press] {
      if (press.path == InputPath::Shortcut) {
        shortcut_release_thread(app, press.number);
      } else {
        ptt_release_thread(app, press.number);
      }
    });
  }
}

}  // namespace velloquent::dictation
