// The streaming session and the history as the take reaches them: the recorder's PCM stream is
// bridged into the transcription module's channel by a pump on the blocking pool, the recognition or
// polishing session runs on the runtime, and entries go to the HistoryManager in managed state.
#pragma once

#include "audio/capture.h"
#include "dictation/services.h"
#include "shell/app.h"
#include "transcribe/pcm_channel.h"

namespace velloquent::dictation {

// Moves every message of the recorder's stream into the session's stream until either end goes
// away (blocking; run on the blocking pool).
void bridge_pcm(audio::PcmReceiver from, transcribe::PcmSender to);

// Fills start_session, access_token and add_history_entry with the real modules.
void bind_session_and_history(shell::App& app, Services& services);

}  // namespace velloquent::dictation
