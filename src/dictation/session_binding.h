// The streaming session and the history as the take reaches them: the recognition or polishing
// session runs on the runtime and reads the recorder's PCM channel, and entries go to the
// HistoryManager in managed state.
#pragma once

#include "dictation/services.h"
#include "shell/app.h"

namespace velloquent::dictation {

// Fills start_session, access_token and add_history_entry with the real modules.
void bind_session_and_history(shell::App& app, Services& services);

}  // namespace velloquent::dictation
