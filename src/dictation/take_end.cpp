#include "dictation/take_end.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <utility>

#include "audio/wav.h"
#include "base/log.h"
#include "dictation/context.h"
#include "dictation/delivery.h"
#include "dictation/paste_queue.h"
#include "dictation/shortcuts.h"
#include "dictation/threads.h"
#include "settings/settings.h"

namespace velloquent::dictation {
namespace {

auto log() { return base::logger(base::kTargetLib); }

std::atomic<std::int64_t> g_result_wait_ms{0};

std::chrono::milliseconds result_wait() {
  const auto injected = g_result_wait_ms.load();
  return injected > 0 ? std::chrono::milliseconds(injected)
                      : std::chrono::duration_cast<std::chrono::milliseconds>(RESULT_WAIT);
}

void show_main_if_it_was_visible(Services& services) {
  if (MAIN_WAS_VISIBLE && services.window_exists(kMainLabel)) {
    (void)services.show_window(kMainLabel);
  }
}

// The steps both release threads share: wait up to 2 s for 150 ms of recording; whether recording.
bool wait_for_recording(audio::AudioRecorder& recorder) {
  for (int poll = 0; poll < RELEASE_POLLS; ++poll) {
    if (recorder.has_min_duration()) {
      break;
    }
    std::this_thread::sleep_for(RELEASE_POLL_INTERVAL);
  }
  return recorder.is_recording();
}

// A take whose recorder never started recording: without this end its flag would refuse every later
// start and Escape would stay registered.
void end_unstarted_take(shell::App& app, std::uint64_t press) {
  GAVE_UP_PRESS = press;
  auto take = current_take();
  // A start still under way sees GAVE_UP_PRESS when it is done and hands its take to a new release.
  if (!take || take->press != press || !take->start_done || !RECORDING_IN_PROGRESS ||
      recorder_of(app).is_recording() || !take->claim_end()) {
    return;
  }
  auto& services = services_of(app);
  RECORDING_IN_PROGRESS = false;
  unregister_escape(app);
  close_overlay(app);
  show_main_if_it_was_visible(services);
  log()->info("Take {} ended: recording never started", take->number);
}

bool belongs_to(const std::optional<TaggedResult>& slot, std::uint64_t take) { return slot && slot->take == take; }

// Takes the slot's value when it is this take's; a result of another take is dropped.
std::optional<StreamResult> take_own_result(std::uint64_t take) {
  std::optional<TaggedResult> found;
  {
    std::lock_guard lock(STREAMING_RESULT.mutex);
    found = std::exchange(STREAMING_RESULT.value, std::nullopt);
  }
  if (!found) {
    return std::nullopt;
  }
  if (!belongs_to(found, take)) {
    log()->info("Dropping streaming result of earlier take {} (waiting for take {})", found->take, take);
    return std::nullopt;
  }
  return std::move(found->result);
}

void finish_take(shell::App& app, const WaiterInputs& in, StreamResult result) {
  auto& services = services_of(app);
  if (in.take->cancelled) {
    log()->info("Transcription of cancelled take {} dropped", in.take->number);
  } else if (result && !result->empty()) {
    log()->info("Transcription: {}", *result);
    PasteJob job{&app, *result, in.pid, in.direct_typing, PASTE_QUEUE.take_ticket(), in.take};
    spawn_detached([job = std::move(job)]() mutable { fallback_paste_thread(std::move(job)); });
    (void)services.add_history_entry(*result, in.model, in.duration_ms);
  } else if (result) {
    log()->warn("Transcription: empty result (no speech detected or too short)");
  } else if (result.error().find("already consumed") != std::string::npos) {
    log()->info("Transcription: streaming result already consumed by on_final");
    std::lock_guard lock(FINAL_TEXT.mutex);
    if (FINAL_TEXT.value && !FINAL_TEXT.value->empty()) {
      (void)services.add_history_entry(*FINAL_TEXT.value, in.model, in.duration_ms);
    }
    FINAL_TEXT.value.reset();
  } else {
    log()->error("Transcription failed: {}", result.error());
    app.emit("transcription-error", json_string(result.error()));
  }

  // End of the take, unless a cancel or another end got there first.
  if (in.take->claim_end()) {
    {
      std::lock_guard lock(FINAL_TEXT.mutex);
      FINAL_TEXT.value.reset();
    }
    RECORDING_IN_PROGRESS = false;
    close_overlay(app);
    show_main_if_it_was_visible(services);
  }
  app.emit("history-updated", "null");
}

void wait_for_own_result(shell::App& app, WaiterInputs in, std::chrono::steady_clock::time_point deadline) {
  auto& io = app.runtime();
  const auto left = std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
  STREAMING_NOTIFY.wait(io, left, [&app, in = std::move(in), deadline](std::optional<std::uint64_t> notified) mutable {
    if (!notified) {
      finish_take(app, in, std::unexpected(std::string("Streaming transcription timed out (60s)")));
      return;
    }
    if (*notified != in.take->number) {
      // A notification left over from an earlier take (a cancel, a too-short take, a session that
      // ended before its release): not this take's answer.
      log()->info("Dropping stale streaming notification of take {} (waiting for take {})", *notified,
                  in.take->number);
      wait_for_own_result(app, std::move(in), deadline);
      return;
    }
    auto own = take_own_result(in.take->number);
    finish_take(app, in,
                own ? std::move(*own) : StreamResult(std::unexpected(std::string("Streaming session result already consumed"))));
  });
}

}  // namespace

std::optional<std::int64_t> take_duration_ms(std::size_t samples, std::uint32_t rate) {
  if (rate == 0) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(samples) * 1000 / static_cast<std::int64_t>(rate);
}

void ptt_release_thread(shell::App& app, std::uint64_t press) {
  if (wait_for_recording(recorder_of(app))) {
    stop_and_transcribe(app);
    return;
  }
  log()->warn("PTT release: recording never started, discarding");
  end_unstarted_take(app, press);
}

void shortcut_release_thread(shell::App& app, std::uint64_t press) {
  if (wait_for_recording(recorder_of(app))) {
    stop_and_transcribe(app);
    return;
  }
  end_unstarted_take(app, press);
}

void escape_thread(shell::App& app) { cancel_recording(app); }

void stop_and_transcribe(shell::App& app) {
  auto& recorder = recorder_of(app);
  if (!recorder.is_recording()) {
    return;
  }
  auto& services = services_of(app);
  auto take = current_take();
  unregister_escape(app);
  const auto pid = static_cast<std::int32_t>(FRONTMOST_PID.load());
  app.emit("transcribing", "null");
  auto stopped = recorder.stop();
  if (!stopped) {
    if (stopped.error().find("Already stopping") != std::string::npos) {
      return;
    }
    log()->error("Failed to stop recording: {}", stopped.error());
    if (!take || take->claim_end()) {
      RECORDING_IN_PROGRESS = false;
      close_overlay(app);
    }
    return;
  }
  const auto& samples = stopped->samples;
  const auto rate = stopped->rate;
  log()->info("Got {} samples at {}Hz", samples.size(), rate);
  if (settings::get_settings().sound_enabled && services.play_stop_cue) {
    services.play_stop_cue();
  }
  if (samples.size() < MIN_TAKE_SAMPLES) {
    log()->warn("Recording too short ({} samples, ~{}ms), discarding", samples.size(),
                take_duration_ms(samples.size(), rate).value_or(0));
    if (!take || take->claim_end()) {
      RECORDING_IN_PROGRESS = false;
    }
    app.emit("recording-too-short", "null");
    close_overlay(app);
    return;
  }
  const auto wav = audio::encode_wav_pcm16(samples, rate);
  log()->info("WAV size: {} bytes", wav.size());
  const auto settings = settings::get_settings();
  const std::string model = settings.polish_mode ? kModelPolish : kModelAsr;
  log()->info("Calling official API with model={}...", model);
  if (!take) {
    return;  // a recording no take of ours started
  }
  WaiterInputs inputs{take, pid, settings.direct_typing, model, take_duration_ms(samples.size(), rate)};
  boost::asio::post(app.runtime(), [&app, inputs = std::move(inputs)]() mutable {
    await_streaming_result(app, std::move(inputs));
  });
}

void await_streaming_result(shell::App& app, WaiterInputs inputs) {
  log()->info("Waiting for streaming transcription to complete...");
  if (auto own = take_own_result(inputs.take->number)) {
    finish_take(app, inputs, std::move(*own));
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + result_wait();
  wait_for_own_result(app, std::move(inputs), deadline);
}

void cancel_recording(shell::App& app) {
  auto& recorder = recorder_of(app);
  if (!recorder.is_recording()) {
    return;
  }
  auto take = current_take();
  if (take && !take->claim_end()) {
    return;  // the take is already ending
  }
  if (take) {
    take->cancelled = true;
  }
  auto& services = services_of(app);
  log()->info("Cancelling recording...");
  PTT_HELD = false;
  RECORDING_IN_PROGRESS = false;
  unregister_escape(app);
  recorder.send_control(audio::RecorderCommand{audio::RecorderCommand::Cancel{}});
  recorder.join_thread();
  const auto number = take ? take->number : 0;
  {
    std::lock_guard lock(STREAMING_RESULT.mutex);
    STREAMING_RESULT.value = TaggedResult{number, std::unexpected(std::string("Recording cancelled"))};
  }
  STREAMING_NOTIFY.notify(number);
  close_overlay(app);
  show_main_if_it_was_visible(services);
}

void close_overlay(shell::App& app) {
  auto& services = services_of(app);
  if (services.window_exists(kOverlayLabel)) {
    (void)services.close_window(kOverlayLabel);
  }
}

namespace testing {
void set_result_wait(std::chrono::milliseconds wait) { g_result_wait_ms = wait.count(); }
}  // namespace testing

}  // namespace velloquent::dictation
