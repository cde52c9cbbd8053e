#include "dictation/take_quit.h"

#include <chrono>
#include <thread>

#include "audio/recorder.h"
#include "base/log.h"
#include "dictation/take_state.h"
#include "dictation/threads.h"
#include "hotkey/hotkey.h"

namespace velloquent::dictation {
namespace {

constexpr auto kQuitPoll = std::chrono::milliseconds(10);

}  // namespace

bool end_takes_for_quit(shell::App& app) {
  auto state = app.state().get<TakeState>();
  if (!state) {
    return true;  // start-up never got as far as the takes
  }
  auto log = base::logger(base::kTargetLib);
  state->QUITTING = true;
  state->PTT_HELD = false;
  // Watchdogs of a held key end at their next poll instead of releasing it later.
  hotkey::PTT_KEY_DOWN.store(false);
  if (auto take = state->current()) {
    take->discarded = true;  // also a pending fallback paste of an ended take
    if (take->claim_end()) {
      take->cancelled = true;
      state->RECORDING_IN_PROGRESS = false;
      log->info("Quit during take {}: cancelled", take->number);
    }
  }
  auto recorder = app.state().get<audio::AudioRecorder>();
  if (recorder) {
    recorder->abandon();
  }
  const auto deadline = std::chrono::steady_clock::now() + state->timings.quit_wait;
  bool quiet = wait_for_detached_threads(state->timings.quit_wait);
  while (quiet && recorder && recorder->capture_running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      quiet = false;
      break;
    }
    std::this_thread::sleep_for(kQuitPoll);
  }
  if (!quiet) {
    log->warn("Quit: take threads still running after {} ms", state->timings.quit_wait.count());
  }
  return quiet;
}

}  // namespace velloquent::dictation
