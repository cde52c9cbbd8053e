// The process-wide state of a take: the flags that coordinate press, release and cancel, the slots
// that carry the clipboard backup, the final text and the session's result, and the take context that
// gives each take its number. No operation holds two of these mutexes at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dictation/result_notify.h"
#include "dictation/services.h"

namespace velloquent::dictation {

inline std::atomic<bool> START_BUSY{false};
inline std::atomic<bool> PTT_HELD{false};
inline std::atomic<bool> FINAL_RECEIVED{false};
inline std::atomic<bool> RECORDING_IN_PROGRESS{false};
inline std::atomic<bool> MAIN_WAS_VISIBLE{false};
inline std::atomic<std::int64_t> FRONTMOST_PID{0};
inline std::atomic<std::uint64_t> LAST_PRESS_MS{0};
// Counts accepted presses of both input paths; a release belongs to the press counted last.
inline std::atomic<std::uint64_t> PRESS_NUMBER{0};
// The last press whose release thread found no recording; a start of that press still under way
// hands its take to a new release thread once it is done.
inline std::atomic<std::uint64_t> GAVE_UP_PRESS{0};

// One take, numbered from 1. Shared by the callbacks, threads and tasks of that take.
struct TakeContext {
  std::uint64_t number = 0;
  std::uint64_t press = 0;  // the press that started it
  std::atomic<bool> cancelled{false};
  // FINAL_RECEIVED for this take alone: a later press clears the process-wide flag while this take
  // may still be waiting for its fallback paste.
  std::atomic<bool> final_received{false};
  // start_recording has started the recorder (or given up on it).
  std::atomic<bool> start_done{false};
  std::atomic<bool> ended{false};
  // The take's final texts in order of arrival.
  std::mutex finals_mutex;
  std::vector<std::string> finals;

  // Marks the take ended; true only for the first caller, which then carries out the end.
  bool claim_end() { return !ended.exchange(true); }
};

template <class T>
struct Slot {
  std::mutex mutex;
  T value{};
};

// The session's result tagged with the take it belongs to.
struct TaggedResult {
  std::uint64_t take = 0;
  StreamResult result;
};

inline Slot<std::optional<SavedClipboard>> CLIPBOARD_BACKUP;
inline Slot<std::optional<std::string>> FINAL_TEXT;
inline Slot<std::optional<TaggedResult>> STREAMING_RESULT;
inline ResultNotify STREAMING_NOTIFY;
// The take that started last (null before the first).
inline Slot<std::shared_ptr<TakeContext>> CURRENT_TAKE;

std::shared_ptr<TakeContext> current_take();

// Resets every flag and slot to its initial value (tests).
void reset_take_state_for_tests();

}  // namespace velloquent::dictation
