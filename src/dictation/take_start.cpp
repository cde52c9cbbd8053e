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
#include "dictation/take_state.h"
#include "dictation/threads.h"
#include "settings/settings.h"

namespace velloquent::dictation {
namespace {

auto log() { return base::logger(base::kTargetLib); }

std::atomic<std::uint64_t> g_take_counter{0};

}  // namespace

void on_ptt_press(shell::App& app) {
  bool expected = false;
  if (!START_BUSY.compare_exchange_strong(expected, true)) {
    return;
  }
  PRESS_NUMBER.fetch_add(1);
  PTT_HELD = true;
  FINAL_RECEIVED = false;
  log()->info("PTT press: start recording");
  spawn_detached([&app] { ptt_press_thread(app); });
}

void on_ptt_release(shell::App& app) {
  if (!PTT_HELD.exchange(false)) {
    return;
  }
  const auto press = PRESS_NUMBER.load();
  log()->info("PTT release: stop recording");
  spawn_detached([&app, press] { ptt_release_thread(app, press); });
}

void ptt_press_thread(shell::App& app) {
  if (!recorder_of(app).is_recording()) {
    start_recording(app);
  }
  START_BUSY = false;
}

std::int32_t capture_frontmost_app(shell::App& app) {
  auto& services = services_of(app);
  const auto pid = services.frontmost_pid ? services.frontmost_pid() : std::nullopt;
  if (!pid) {
    log()->warn("No frontmost application found");
    return 0;
  }
  FRONTMOST_PID = static_cast<std::int64_t>(*pid);
  log()->debug("Saved frontmost app PID: {}", *pid);
  return *pid;
}

void set_overlay_collection_behavior(shell::App& app) {
  auto& services = services_of(app);
  if (services.apply_collection_behavior) {
    services.apply_collection_behavior(kOverlayLabel);
  }
}

void start_recording(shell::App& app) {
  // 1. Single entry over the whole take.
  bool expected = false;
  if (!RECORDING_IN_PROGRESS.compare_exchange_strong(expected, true)) {
    log()->warn("Recording already in progress, ignoring start request");
    return;
  }
  auto& services = services_of(app);
  auto take = std::make_shared<TakeContext>();
  take->number = g_take_counter.fetch_add(1) + 1;
  take->press = PRESS_NUMBER.load();
  {
    std::lock_guard lock(CURRENT_TAKE.mutex);
    CURRENT_TAKE.value = take;
  }

  // 2. The application that receives this take's text.
  std::int32_t pid = 0;
  try {
    pid = shell::run_on_main(app, [&app] { return capture_frontmost_app(app); });
  } catch (const std::exception&) {
    pid = 0;  // the answer never came
  }

  // 3. One read of the settings serves the whole start.
  const auto settings = settings::get_settings();
  const auto position = overlay_position(cursor_screen_bounds(app), settings.overlay_rx, settings.overlay_ry);

  // 4-5.
  {
    std::lock_guard lock(FINAL_TEXT.mutex);
    FINAL_TEXT.value.reset();
  }
  {
    auto backup = services.backup_clipboard ? services.backup_clipboard() : std::nullopt;
    std::lock_guard lock(CLIPBOARD_BACKUP.mutex);
    CLIPBOARD_BACKUP.value = std::move(backup);
  }

  // 6. Hide the main window, remembering whether it was visible.
  if (services.window_exists(kMainLabel)) {
    const auto visible = services.window_visible(kMainLabel);
    MAIN_WAS_VISIBLE = visible.value_or(false);
    (void)services.hide_window(kMainLabel);
  }

  // 7. The overlay.
  const OverlayRequest overlay{std::string(kOverlayLabel), "/src/overlay/index.html", OVERLAY_WIDTH, OVERLAY_HEIGHT,
                            position.x, position.y};
  if (auto built = services.build_overlay(overlay); built) {
    log()->info("Overlay window created");
    app.post_to_main([&app] { set_overlay_collection_behavior(app); });
  } else {
    log()->error("Failed to create overlay: {}", built.error());
  }

  // 8. The start cue blocks this thread until it has played.
  if (settings.sound_enabled && services.play_start_cue) {
    services.play_start_cue();
  }

  // 9-10.
  const std::string token = services.access_token ? services.access_token() : std::string();
  std::optional<std::string> language;
  if (settings.language != "auto") {
    language = settings.language;
  }

  // 11.
  {
    std::lock_guard lock(STREAMING_RESULT.mutex);
    STREAMING_RESULT.value.reset();
  }

  // 12-13. The session is spawned before the recorder starts; early chunks wait in the channel.
  auto [pcm_tx, pcm_rx] = audio::make_channel<audio::PcmMessage>();
  FinalTextCallback on_final{&app, take, pid, settings.direct_typing};
  run_streaming_session(app, take, std::move(pcm_rx), token, std::move(language), std::move(on_final),
                        settings.polish_mode);

  // 14-15.
  recorder_of(app).start(std::make_shared<AppEventSink>(app), std::move(pcm_tx));
  log()->info("Recording started");
  register_escape(app);

  // The key went up and its release thread gave up while this start was still running: without a
  // new release the take would record until the next press.
  take->start_done = true;
  if (GAVE_UP_PRESS.load() == take->press) {
    log()->info("Release of take {} came before its start finished, ending it now", take->number);
    const auto press = take->press;
    spawn_detached([&app, press] { ptt_release_thread(app, press); });
  }
}

}  // namespace velloquent::dictation
