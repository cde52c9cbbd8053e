#include "dictation/take_end.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <utility>

#include "audio/wav.h"
#include "base/log.h"
#include "dictation/context.h"
#include "dictation/delivery.h"
#include "dictation/shortcuts.h"
#include "dictation/threads.h"
#include "settings/settings.h"
#include "transcribe/log_text.h"

namespace velloquent::dictation {
namespace {

auto log() { return base::logger(base::kTargetLib); }

void show_main_if_it_was_visible(Services& services, const TakeContext& take) {
  if (take.MAIN_WAS_VISIBLE && services.window_exists(kMainLabel)) {
    (void)services.show_window(kMainLabel);
  }
}

// The take a release may end: the current one, when the press that began it is this release's press
// or an earlier one. The key can read as pressed again while its take records (another Ctrl key still
// held), and that press starts nothing: the one release that follows still ends the take. A take
// begun by a later press waits for its own release.
std::shared_ptr<TakeContext> take_for_release(TakeState& state, std::uint64_t press) {
  auto take = state.current();
  return take && take->press.number <= press ? take : nullptr;
}

// The steps both release threads share: wait up to 2 s for 150 ms of recording; the take when it
// records.
std::shared_ptr<TakeContext> wait_for_recording(shell::App& app, std::uint64_t press) {
  auto& state = take_state_of(app);
  auto& recorder = recorder_of(app);
  for (int poll = 0; poll < state.timings.release_polls; ++poll) {
    if (recorder.has_min_duration()) {
      break;
    }
    if (auto take = take_for_release(state, press); take && take->ended()) {
      break;  // it ended already (its device failed): nothing to wait for
    }
    std::this_thread::sleep_for(state.timings.release_poll_interval);
  }
  auto take = take_for_release(state, press);
  return take && !take->ended() && recorder.is_recording() ? take : nullptr;
}

// A take whose recorder has not recorded by the end of the release's wait: without this end its flag
// would refuse every later start and Escape would stay registered. Its recorder may still be opening
// a slow device; it is told to end as soon as the device is open, so that nothing of it is recorded.
// A take that a stop already has (it waits for its result) is left to that stop's waiter.
void end_unstarted_take(shell::App& app, std::uint64_t press) {
  auto& state = take_state_of(app);
  state.GAVE_UP_PRESS = press;
  auto take = take_for_release(state, press);
  if (!take || take->ended()) {
    return;  // nothing to end, or the start of this press has not begun its take yet and hands it over
  }
  if (take->press.number == press) {
    // A start still under way sees GAVE_UP_PRESS when it is done and hands its take to a new release;
    // if it is done by now, only one of the two goes on.
    if (!take->start_done) {
      return;
    }
    auto gave_up = press;
    if (!state.GAVE_UP_PRESS.compare_exchange_strong(gave_up, 0)) {
      return;
    }
  }
  auto& recorder = recorder_of(app);
  if (recorder.is_recording()) {
    stop_and_transcribe(app, take);  // the device opened just now
    return;
  }
  if (!take->claim_unstopped_end()) {
    return;
  }
  take->discarded = true;
  recorder.abandon();
  auto& services = services_of(app);
  state.RECORDING_IN_PROGRESS = false;
  unregister_escape(app);
  close_overlay(app);
  show_main_if_it_was_visible(services, *take);
  log()->info("Take {} ended: recording never started", take->number);
}

WaitResult from_stream(StreamResult result) {
  if (result) {
    return std::move(*result);
  }
  return std::unexpected(WaitError{WaitError::Kind::Failed, std::move(result.error())});
}

void finish_take(shell::App& app, const WaiterInputs& in, WaitResult result) {
  auto& services = services_of(app);
  auto& state = take_state_of(app);
  const auto& take = in.take;
  // Only the end that has the take delivers, stores and reports anything of it.
  if (!take->claim_end()) {
    log()->info("Transcription of ended take {} dropped", take->number);
    return;
  }
  if (result && !result->empty()) {
    log()->info("Transcription: {}", transcribe::clip_for_log(*result));
    PasteJob job{&app, *result, in.pid, in.direct_typing, state.paste_queue.take_ticket(), take,
                 take->FRONTMOST_WINDOW.load()};
    spawn_detached([job = std::move(job)]() mutable { fallback_paste_thread(std::move(job)); });
    (void)services.add_history_entry(*result, in.model, in.duration_ms);
  } else if (result) {
    log()->warn("Transcription: empty result (no speech detected or too short)");
  } else if (result.error().kind == WaitError::Kind::AlreadyConsumed) {
    log()->info("Transcription: streaming result already consumed by on_final");
    std::lock_guard lock(take->FINAL_TEXT.mutex);
    if (take->FINAL_TEXT.value && !take->FINAL_TEXT.value->empty()) {
      (void)services.add_history_entry(*take->FINAL_TEXT.value, in.model, in.duration_ms);
    }
    take->FINAL_TEXT.value.reset();
  } else {
    log()->error("Transcription failed: {}", transcribe::clip_for_log(result.error().text));
    app.emit("transcription-error", json_string(result.error().text));
  }

  // End of the take. The window steps are posted: the main thread may be typing a long text, and
  // this runtime thread must not wait for it.
  app.post_to_main([&app, take] {
    {
      std::lock_guard lock(take->FINAL_TEXT.mutex);
      take->FINAL_TEXT.value.reset();
    }
    take_state_of(app).RECORDING_IN_PROGRESS = false;
    close_overlay(app);
    show_main_if_it_was_visible(services_of(app), *take);
    app.emit("history-updated", "null");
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
  if (auto take = wait_for_recording(app, press)) {
    stop_and_transcribe(app, take);
    return;
  }
  log()->warn("PTT release: recording never started, discarding");
  end_unstarted_take(app, press);
}

void shortcut_release_thread(shell::App& app, std::uint64_t press) {
  if (auto take = wait_for_recording(app, press)) {
    stop_and_transcribe(app, take);
    return;
  }
  end_unstarted_take(app, press);
}

void escape_thread(shell::App& app) { cancel_recording(app); }

void stop_and_transcribe(shell::App& app, const std::shared_ptr<TakeContext>& take) {
  auto& recorder = recorder_of(app);
  if (!recorder.is_recording()) {
    return;
  }
  // The first end to reach the take decides: a cancel that came first keeps it (nothing of the take
  // is sent), and a cancel that comes after this point finds it taken and does nothing.
  if (!take->claim_stop()) {
    return;
  }
  auto& services = services_of(app);
  auto& state = take_state_of(app);
  unregister_escape(app);
  const auto pid = static_cast<std::int32_t>(take->FRONTMOST_PID.load());
  app.emit("transcribing", "null");
  auto stopped = recorder.stop();
  if (!stopped) {
    if (stopped.error().kind == audio::StopError::Kind::AlreadyStopping) {
      return;
    }
    log()->error("Failed to stop recording: {}", stopped.error().text);
    if (take->claim_end()) {
      take->discarded = true;
      state.RECORDING_IN_PROGRESS = false;
      close_overlay(app);
    }
    return;
  }
  const auto& samples = stopped->samples;
  const auto rate = stopped->rate;
  log()->info("Got {} samples at {}Hz", samples.size(), rate);
  if (settings::get_settings().sound_enabled) {
    services.play_stop_cue();
  }
  if (samples.size() < MIN_TAKE_SAMPLES) {
    log()->warn("Recording too short ({} samples, ~{}ms), discarding", samples.size(),
                take_duration_ms(samples.size(), rate).value_or(0));
    if (take->claim_end()) {
      take->discarded = true;
      state.RECORDING_IN_PROGRESS = false;
      app.emit("recording-too-short", "null");
      close_overlay(app);
    }
    return;
  }
  const auto wav = audio::encode_wav_pcm16(samples, rate);
  log()->info("WAV size: {} bytes", wav.size());
  const auto settings = settings::get_settings();
  const std::string model = settings.polish_mode ? kModelPolish : kModelAsr;
  log()->info("Calling official API with model={}...", model);
  WaiterInputs inputs{take, pid, settings.direct_typing, model, take_duration_ms(samples.size(), rate)};
  boost::asio::post(app.runtime(), [&app, inputs = std::move(inputs)]() mutable {
    await_streaming_result(app, std::move(inputs));
  });
}

void await_streaming_result(shell::App& app, WaiterInputs inputs) {
  log()->info("Waiting for streaming transcription to complete...");
  auto take = inputs.take;
  if (auto own = take->take_result()) {
    finish_take(app, inputs, from_stream(std::move(*own)));
    return;
  }
  const auto wait = take_state_of(app).timings.result_wait;
  take->STREAMING_NOTIFY.wait(app.runtime(), wait, [&app, in = std::move(inputs)](std::optional<std::uint64_t> notified) {
    if (!notified) {
      finish_take(app, in,
                  std::unexpected(WaitError{WaitError::Kind::Failed, "Streaming transcription timed out (60s)"}));
      return;
    }
    auto own = in.take->take_result();
    finish_take(app, in,
                own ? from_stream(std::move(*own))
                    : WaitResult(std::unexpected(
                          WaitError{WaitError::Kind::AlreadyConsumed, "Streaming session result already consumed"})));
  });
}

void cancel_recording(shell::App& app) {
  auto& recorder = recorder_of(app);
  if (!recorder.is_recording()) {
    return;
  }
  auto& state = take_state_of(app);
  auto take = state.current();
  if (!take || !take->claim_unstopped_end()) {
    return;  // a release has stopped the take already, or it has ended
  }
  take->cancelled = true;
  take->discarded = true;
  auto& services = services_of(app);
  log()->info("Cancelling recording...");
  state.PTT_HELD = false;
  state.RECORDING_IN_PROGRESS = false;
  unregister_escape(app);
  recorder.send_control(audio::RecorderCommand{audio::RecorderCommand::Cancel{}});
  recorder.join_thread();
  take->hand_over(std::unexpected(std::string("Recording cancelled")));
  close_overlay(app);
  show_main_if_it_was_visible(services, *take);
}

void end_failed_take(shell::App& app, const std::shared_ptr<TakeContext>& take, const std::string& error) {
  if (!take->claim_end()) {
    return;  // an abandoned take whose device failed late
  }
  take->discarded = true;
  auto& services = services_of(app);
  log()->error("Recording failed: {}", error);
  take_state_of(app).RECORDING_IN_PROGRESS = false;
  unregister_escape(app);
  close_overlay(app);
  show_main_if_it_was_visible(services, *take);
  app.emit("transcription-error", json_string(error));
}

void close_overlay(shell::App& app) {
  auto& services = services_of(app);
  if (services.window_exists(kOverlayLabel)) {
    (void)services.close_window(kOverlayLabel);
  }
}

}  // namespace velloquent::dictation
