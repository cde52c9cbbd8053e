// The state of the takes, one value in managed state: the flags that coordinate press, release and
// cancel across takes, and the context of each take, which holds that take's own slots (final text,
// the session's result and its notification, the clipboard backup, the frontmost application, the
// main window's visibility, the settings read at its start). A late event of one take reaches only
// that take's context. No operation holds two of these mutexes at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/paste_queue.h"
#include "dictation/result_notify.h"
#include "dictation/services.h"
#include "dictation/timings.h"
#include "settings/settings.h"
#include "shell/app.h"

namespace velloquent::dictation {

template <class T>
struct Slot {
  std::mutex mutex;
  T value{};
};

// Which input started a take: its release comes through the same path.
enum class InputPath { NativeKey, Shortcut };

// An accepted press: its number among all accepted presses (from 1) and its path.
struct Press {
  std::uint64_t number = 0;
  InputPath path = InputPath::NativeKey;
};

// One take, numbered from 1. Shared by the callbacks, threads and tasks of that take.
struct TakeContext {
  std::uint64_t number = 0;
  Press press;

  // Escape cancelled it.
  std::atomic<bool> cancelled{false};
  // Nothing more of it is delivered: it was cancelled, too short, failed or never recorded.
  std::atomic<bool> discarded{false};
  // A final text of this take went to a paste, or its fallback paste claimed it.
  std::atomic<bool> final_received{false};
  // start_recording has started the recorder.
  std::atomic<bool> start_done{false};

  // How far the take has got towards its end. Every end moves it on with one atomic step, so that
  // exactly one end acts: a release's stop takes a recording take (the waiter then ends it), a
  // cancel or the end of a recorder that never recorded takes only a take nobody has stopped, and
  // the other ends take it from wherever it is.
  enum class Phase { Recording, Stopping, Ended };
  std::atomic<Phase> phase{Phase::Recording};

  std::atomic<std::int64_t> FRONTMOST_PID{0};
  // The window in front at this take's start when its application names no process id (0 when a
  // process was found or nothing was): the fallback paste brings it to the front instead.
  std::atomic<std::uint64_t> FRONTMOST_WINDOW{0};
  std::atomic<bool> MAIN_WAS_VISIBLE{false};
  // The settings read at the start.
  settings::AppSettings settings;

  // The final texts in order of arrival, and their concatenation as delivered so far.
  std::mutex finals_mutex;
  std::vector<std::string> finals;
  Slot<std::optional<std::string>> FINAL_TEXT;
  // The user's clipboard as it was at the start; every clipboard paste of the take puts it back.
  // It is read beside the take (dictation/clipboard_backup): the start begins the read and goes on,
  // and the first paste settles what has come into the backup. A paste that finds the clipboard
  // changed since (the change count read before the backup) reads it again first.
  struct BackupRead {
    ClipboardWait wait;  // empty once settled
    std::chrono::steady_clock::time_point started;
  };
  Slot<BackupRead> backup_read;
  Slot<std::optional<SavedClipboard>> CLIPBOARD_BACKUP;
  std::atomic<std::uint64_t> backup_change_count{0};
  // Hand-over from this take's session (or its cancel) to its result waiter.
  Slot<std::optional<StreamResult>> STREAMING_RESULT;
  ResultNotify STREAMING_NOTIFY;

  bool ended() const { return phase.load() == Phase::Ended; }
  // The stop of a recording take; false when another end has it already.
  bool claim_stop() { return advance(Phase::Recording, Phase::Stopping); }
  // An end that is not the stop's (Escape, a recorder that never recorded): false when the take was
  // stopped or has ended, which leaves the take to the end that has it.
  bool claim_unstopped_end() { return advance(Phase::Recording, Phase::Ended); }
  // Marks the take ended from any phase; true only for the first caller, which then carries out the end.
  bool claim_end() { return phase.exchange(Phase::Ended) != Phase::Ended; }
  // Puts result into the slot (replacing what it held) and notifies the waiter.
  void hand_over(StreamResult result);
  // Takes the slot's value out, leaving none.
  std::optional<StreamResult> take_result();

 private:
  bool advance(Phase from, Phase to) { return phase.compare_exchange_strong(from, to); }
};

class TakeState {
 public:
  explicit TakeState(TakeTimings timings = {}) : timings(timings) {}

  std::atomic<bool> START_BUSY{false};
  std::atomic<bool> PTT_HELD{false};
  std::atomic<bool> FINAL_RECEIVED{false};
  std::atomic<bool> RECORDING_IN_PROGRESS{false};
  std::atomic<std::uint64_t> LAST_PRESS_MS{0};
  // The number of the last accepted press of either input path.
  std::atomic<std::uint64_t> PRESS_NUMBER{0};
  // The last press whose release thread found no recording while that press's start was still under
  // way: the start, once done, hands its take to a new release thread. The start and that release
  // both take it back to 0 by compare-and-swap, so that exactly one of them goes on with the take.
  std::atomic<std::uint64_t> GAVE_UP_PRESS{0};
  // The application is quitting: no press starts a take any more.
  std::atomic<bool> QUITTING{false};

  const TakeTimings timings;
  // Pastes of all takes run one after another.
  PasteQueue paste_queue;
  // While a paste has our text on the clipboard, the user's clipboard it will give back: a take
  // starting in that window saves this instead of our text. Held across the clipboard write of a
  // paste and across the save of a start.
  std::mutex clipboard_mutex;
  std::optional<SavedClipboard> clipboard_in_use;

  // A new context for a take of press, made current. It starts with the previous take's frontmost
  // application and main-window visibility, which a start keeps when it finds none.
  std::shared_ptr<TakeContext> begin_take(Press press);
  // The take that started last (null before the first).
  std::shared_ptr<TakeContext> current() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<TakeContext> current_;
  std::uint64_t taken_ = 0;
};

// The take state in managed state; its absence ends the process.
TakeState& take_state_of(shell::App& app);

}  // namespace velloquent::dictation
