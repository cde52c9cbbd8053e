// The fixed delays, polls and limits of a take, as one value: the take state holds the timings it
// was created with, so that tests can shorten them without touching the constants.
#pragma once

#include <chrono>
#include <cstddef>

namespace velloquent::dictation {

// Release threads: at most RELEASE_POLLS checks for 150 ms of recording, RELEASE_POLL_INTERVAL apart.
inline constexpr int RELEASE_POLLS = 40;
inline constexpr auto RELEASE_POLL_INTERVAL = std::chrono::milliseconds(50);
// A take with fewer samples (at the device's rate) is too short.
inline constexpr std::size_t MIN_TAKE_SAMPLES = 13230;
// Longest wait of the result waiter.
inline constexpr auto RESULT_WAIT = std::chrono::seconds(60);
// Paste sequence.
inline constexpr auto FOCUS_SETTLE = std::chrono::milliseconds(200);
inline constexpr auto CLIPBOARD_SETTLE = std::chrono::milliseconds(350);
inline constexpr auto PASTE_SETTLE = std::chrono::milliseconds(50);
// On X11 the application fetches the pasted text from us only when it handles Ctrl+V, which a busy
// machine may delay well past PASTE_SETTLE: the user's clipboard goes back once it has, or after
// this long for an application that never asks.
inline constexpr auto PASTE_FETCH_DEADLINE = std::chrono::seconds(2);
// An application may read the pasted text several times for one Ctrl+V (a browser asks for several
// targets in turn, a busy one some hundred milliseconds apart): its reads are over once it has
// fetched the text and then asked nothing for this long (within PASTE_FETCH_DEADLINE).
inline constexpr auto PASTE_READS_QUIET = std::chrono::milliseconds(500);
// An input-method engine held off for a typing goes back only this long after the last key was
// sent: the keys reach the engine through the application (and, for XIM clients, through the
// framework's XIM server) well after the X server has them, and a key still on its way when the
// engine is back would be turned into its text (a closing "." arriving as "。").
inline constexpr auto INPUT_METHOD_SETTLE = std::chrono::milliseconds(250);
inline constexpr int FALLBACK_POLLS = 40;
inline constexpr auto FALLBACK_POLL_INTERVAL = std::chrono::milliseconds(50);
// How long a quit waits for the threads of an ended take before the process exits without them.
inline constexpr auto QUIT_WAIT = std::chrono::seconds(3);

struct TakeTimings {
  int release_polls = RELEASE_POLLS;
  std::chrono::milliseconds release_poll_interval = RELEASE_POLL_INTERVAL;
  std::chrono::milliseconds result_wait = RESULT_WAIT;
  std::chrono::milliseconds focus_settle = FOCUS_SETTLE;
  std::chrono::milliseconds clipboard_settle = CLIPBOARD_SETTLE;
  std::chrono::milliseconds paste_settle = PASTE_SETTLE;
  std::chrono::milliseconds paste_fetch_deadline = PASTE_FETCH_DEADLINE;
  std::chrono::milliseconds paste_reads_quiet = PASTE_READS_QUIET;
  std::chrono::milliseconds input_method_settle = INPUT_METHOD_SETTLE;
  int fallback_polls = FALLBACK_POLLS;
  std::chrono::milliseconds fallback_poll_interval = FALLBACK_POLL_INTERVAL;
  std::chrono::milliseconds quit_wait = QUIT_WAIT;
};

}  // namespace velloquent::dictation
