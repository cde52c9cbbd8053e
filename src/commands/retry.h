// The retry of a history entry: its stored recording is transcribed again (polishing or recognition,
// as the settings say), the entry takes the new text and model, the text is typed or pasted into the
// frontmost application, the windows hear "history-updated", and the command answers the text.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "history/history.h"
#include "shell/app.h"

namespace velloquent::commands {

inline constexpr std::string_view kModelPolish = "official-polish";
inline constexpr std::string_view kModelAsr = "official-asr";

// A task on the runtime; the waits (disk, service, main thread) never hold a runtime thread.
boost::asio::awaitable<std::expected<std::string, std::string>> retry_transcription(
    shell::App& app, std::shared_ptr<history::HistoryManager> history, std::int64_t id);

}  // namespace velloquent::commands
