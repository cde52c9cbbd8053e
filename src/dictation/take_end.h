// The end of a take: the release threads that wait for the recorder to have recorded a moment, the
// stop that drops a too-short take and spawns the result waiter, the waiter itself (its wait runs on
// the runtime's timer), the cancel that Escape triggers, the ends of a take whose recorder never
// recorded or could not open its device, and the closing of the overlay.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "dictation/take_state.h"
#include "dictation/timings.h"
#include "shell/app.h"

namespace velloquent::dictation {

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

// Why the waiter has no text: the take's result was already taken, or the take failed (the session's
// error, the timeout). The text is what is logged and shown.
struct WaitError {
  enum class Kind { AlreadyConsumed, Failed };
  Kind kind = Kind::Failed;
  std::string text;
};
using WaitResult = std::expected<std::string, WaitError>;

// press: the number of the press this release belongs to (PRESS_NUMBER when it was released).
void ptt_release_thread(shell::App& app, std::uint64_t press);
void shortcut_release_thread(shell::App& app, std::uint64_t press);
void escape_thread(shell::App& app);
void stop_and_transcribe(shell::App& app, const std::shared_ptr<TakeContext>& take);
void await_streaming_result(shell::App& app, WaiterInputs inputs);
void cancel_recording(shell::App& app);
// The recorder of take could not open its device: the take ends as failed with error.
void end_failed_take(shell::App& app, const std::shared_ptr<TakeContext>& take, const std::string& error);
void close_overlay(shell::App& app);

// samples x 1000 / rate, rounded towards zero; none when rate is 0.
std::optional<std::int64_t> take_duration_ms(std::size_t samples, std::uint32_t rate);

}  // namespace velloquent::dictation
