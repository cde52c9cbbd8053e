// The end of a take: the release threads that wait for the recorder to have recorded a moment, the
// stop that drops a too-short take and spawns the result waiter, the waiter itself (its wait runs on
// the runtime's timer), the cancel that Escape triggers, and the closing of the overlay.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dictation/take_state.h"
#include "shell/app.h"

namespace velloquent::dictation {

inline constexpr int RELEASE_POLLS = 40;
inline constexpr auto RELEASE_POLL_INTERVAL = std::chrono::milliseconds(50);
inline constexpr std::size_t MIN_TAKE_SAMPLES = 13230;
inline constexpr auto RESULT_WAIT = std::chrono::seconds(60);

inline constexpr const char* kModelPolish = "official-polish";
inline constexpr const char* kModelAsr = "official-asr";

// The waiter's inputs, fixed when the stop spawns it.
struct WaiterInputs {
  std::shared_ptr<TakeContext> take;
  std::int32_t pid = 0;
  bool direct_typing = true;
  std::string model;
  std::optional<std::int64_t> duration_ms;
};

// press: the number of the press this release belongs to (PRESS_NUMBER when it was released).
void ptt_release_thread(shell::App& app, std::uint64_t press);
void shortcut_release_thread(shell::App& app, std::uint64_t press);
void escape_thread(shell::App& app);
void stop_and_transcribe(shell::App& app);
void await_streaming_result(shell::App& app, WaiterInputs inputs);
void cancel_recording(shell::App& app);
void close_overlay(shell::App& app);

// samples x 1000 / rate, rounded towards zero; none when rate is 0.
std::optional<std::int64_t> take_duration_ms(std::size_t samples, std::uint32_t rate);

namespace testing {
// Replaces RESULT_WAIT (zero restores it).
void set_result_wait(std::chrono::milliseconds wait);
}  // namespace testing

}  // namespace velloquent::dictation
