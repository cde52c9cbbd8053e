// The waits and pauses of the sessions in one place. The public session functions always use the
// defaults; the overloads taking SessionTimings let tests shorten the long waits.
#pragma once

#include <chrono>
#include <cstddef>

namespace velloquent::transcribe {

using std::chrono::milliseconds;

// Every session: resolve, TCP connect, TLS and WebSocket handshakes together.
inline constexpr milliseconds CONNECT_WAIT{10000};
// Every session: one frame written to the connection. A service that stops reading fills the TCP
// window and would otherwise hold a write, and with it the session, forever.
inline constexpr milliseconds SEND_WAIT{10000};
// Streaming recognition: wait for the reply to StartTranscription; final results after the stop.
inline constexpr milliseconds INIT_WAIT{5000};
inline constexpr milliseconds FINAL_WAIT{5000};
// One-shot recognition: pause after StartTranscription, pacing, first reply after the stop.
inline constexpr milliseconds ASR_START_PAUSE{100};
inline constexpr milliseconds FIRST_REPLY_WAIT{30000};
// One-shot recognition: the longest silence of the service in the reading loop after the first
// reply. A long recording is answered sentence by sentence, perhaps slower than it was sent, so the
// wait starts anew at every text reply rather than bounding the whole loop.
inline constexpr milliseconds ASR_ONESHOT_READ_WAIT{30000};
// Streaming polishing: wait for session.created; final results after audio.commit.
inline constexpr milliseconds POLISH_INIT_WAIT{5000};
inline constexpr milliseconds POLISH_FINAL_WAIT{30000};
// One-shot polishing: pause after session.create; the longest silence of the service in the read
// loop after audio.commit (started anew at every text reply, as for recognition).
inline constexpr milliseconds POLISH_START_DELAY{200};
inline constexpr milliseconds POLISH_ONESHOT_READ_WAIT{30000};
// Both one-shot sessions: pause between audio frames, and the frame size.
inline constexpr milliseconds CHUNK_PACING{20};
inline constexpr std::size_t AUDIO_CHUNK_BYTES = 4096;

struct SessionTimings {
  milliseconds connect_wait = CONNECT_WAIT;
  milliseconds send_wait = SEND_WAIT;
  milliseconds init_wait = INIT_WAIT;
  milliseconds final_wait = FINAL_WAIT;
  milliseconds asr_start_pause = ASR_START_PAUSE;
  milliseconds first_reply_wait = FIRST_REPLY_WAIT;
  milliseconds asr_oneshot_read_wait = ASR_ONESHOT_READ_WAIT;
  milliseconds polish_init_wait = POLISH_INIT_WAIT;
  milliseconds polish_final_wait = POLISH_FINAL_WAIT;
  milliseconds polish_start_delay = POLISH_START_DELAY;
  milliseconds polish_oneshot_read_wait = POLISH_ONESHOT_READ_WAIT;
  milliseconds chunk_pacing = CHUNK_PACING;
};

}  // namespace velloquent::transcribe
