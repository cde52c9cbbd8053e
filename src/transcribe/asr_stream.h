// The streaming recognition session: live 16 kHz PCM from the recorder goes to the recognition
// service as binary frames while the key is held; partial text and each final sentence are handed
// to the callbacks as they arrive, and the whole text is the result.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "transcribe/bounded_channel.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/session.h"
#include "transcribe/session_timing.h"

namespace velloquent::transcribe {

inline constexpr std::size_t ASR_CHANNEL_CAPACITY = 16;

// Starts the session on the runtime and returns at once; done receives the result. The session
// takes the recorder's receiving end and ends by itself.
void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done);
void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done, const SessionTimings& timings);

// The pump (blocking; run on the blocking pool): moves every non-empty chunk from the recorder into
// the session's bounded channel until either end goes away, then releases both.
void forward_pcm_to_asr(PcmReceiver pcm_rx, BoundedSender<PcmChunk> audio_tx);

}  // namespace velloquent::transcribe
