// The streaming polishing session: live 16 kHz PCM from the recorder goes to the polishing service
// as base64 audio.append requests while the key is held; partial text and each final segment
// (polished where the service polished it) go to the callbacks, and the take's text is the result.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "transcribe/bounded_channel.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/session.h"
#include "transcribe/session_timing.h"

namespace velloquent::transcribe {

inline constexpr std::size_t POLISH_CHANNEL_CAPACITY = 16;

void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done);
void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done, const SessionTimings& timings);

// The pump (blocking; run on the blocking pool): encodes every non-empty chunk in base64 and moves
// it into the session's bounded channel until either end goes away, then releases both.
void forward_pcm_to_polish(PcmReceiver pcm_rx, BoundedSender<std::string> b64_tx);

}  // namespace velloquent::transcribe
