#include "dictation/take_quit.h"

#include <chrono>

#include "audio/recorder.h"
#include "base/log.h"
#include "dictation/take_state.h"
#include "dictation/threads.h"
#include "hotkey/hotkey.h"

namespace velloquent::dictation {
namespace {

// A paste that did not finish in time may still hold our text on the clipboard: the user's content
// goes back first, so that our text is not what the process leaves behind. Skipped when that paste
// is in the middle of its clipboard write (it holds the lock, waiting on the main thread).
void give_back_users_clipboard(TakeState& state) {
  std::unique_lock in_use(state.clipboard_mutex, std::try_to_lock);
  if (!in_use.owns_lock() || !state.clipboard_in_use) return;
  state.clipboard_in_use->restore();
  state.clipboard_in_use.reset();
}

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
  // The take's threads may be waiting on main-thread work (a paste's clipboard write or restore,
  // typing, a shortcut's unregister): on the main thread that work keeps being served meanwhile.
  const bool quiet = app.wait_serving_main(
      [&] { return wait_for_detached_threads(std::chrono::milliseconds(0)) && !(recorder && recorder->capture_running()); },
      state->timings.quit_wait);
  if (!quiet) {
    log->warn("Quit: take threads still running after {} ms", state->timings.quit_wait.count());
    give_back_users_clipboard(*state);
  }
  return quiet;
}

}  // namespace velloquent::dictation
