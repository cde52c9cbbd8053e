// The streaming hand-off and the delivery of text: the session runs and hands its result to its
// take's waiter, partial texts go to the overlay, each final text is recorded for its take and
// delivered by its own paste thread, and the waiter's fallback paste covers a take without any final
// text. Paste threads run their paste sequences one after another, in the order their texts
// arrived. Nothing of a take that has ended (or was discarded) is shown or delivered any more.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/capture.h"
#include "dictation/take_state.h"
#include "dictation/timings.h"
#include "shell/app.h"

namespace velloquent::dictation {

// What a paste thread carries.
struct PasteJob {
  shell::App* app = nullptr;
  std::string text;
  std::int32_t pid = 0;  // 0 or less: no application to bring to the front
  bool direct_typing = true;
  std::uint64_t ticket = 0;  // its place in the paste queue
  std::shared_ptr<TakeContext> take;
  std::uint64_t window = 0;  // a window without a process id to bring to the front instead (0: none)
};

// The final-text callback of one take (on_streaming_final with what it holds).
struct FinalTextCallback {
  shell::App* app = nullptr;
  std::shared_ptr<TakeContext> take;
  std::int32_t pid = 0;
  bool direct_typing = true;
  std::uint64_t window = 0;  // the window found instead of a process, 0 when none
  void operator()(std::string text) const;
};

void run_streaming_session(shell::App& app, std::shared_ptr<TakeContext> take, audio::PcmReceiver pcm,
                           std::string token, std::optional<std::string> language, FinalTextCallback on_final,
                           bool polish_mode);
void emit_asr_interim(shell::App& app, const TakeContext& take, std::string text);
void on_streaming_final(const FinalTextCallback& callback, std::string text);

void instant_paste_thread(PasteJob job);
void fallback_paste_thread(PasteJob job);

// Brings the window back when one is given (an application without a process id), else the process.
void restore_frontmost_app(shell::App& app, std::int32_t pid, std::uint64_t window = 0);
// Main thread.
void activate_saved_app(shell::App& app, std::int32_t pid);
void activate_saved_window(shell::App& app, std::uint64_t window);
// Puts the take's saved clipboard back; the backup stays for the take's later pastes.
void restore_clipboard_after_paste(TakeContext& take);

}  // namespace velloquent::dictation
