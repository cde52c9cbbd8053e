// The retry of a history entry: its stored recording is transcribed again (polishing or recognition,
// as the settings say), the entry takes the new text and model, the text is typed or pasted into the
// frontmost application, the windows hear "history-updated", and the command answers the text.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "history/history.h"
#include "shell/app.h"

namespace velloquent::commands {

inline constexpr std::string_view kModelPolish = "official-polish";
inline constexpr std::string_view kModelAsr = "official-asr";

using RetryDone = std::function<void(std::expected<std::string, std::string>)>;

// A task on the runtime: the disk, the keyboard and the main thread are waited for on the blocking
// pool, the service by the session's own task; done receives the answer.
void retry_transcription(shell::App& app, std::shared_ptr<history::HistoryManager> history, std::int64_t id,
                         RetryDone done);

}  // namespace velloquent::commands
