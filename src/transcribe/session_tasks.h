// The four sessions with their connection supplied by the caller (module-internal): the public entry
// points pass the secure WebSocket connector; tests pass a scripted connection or a connector that
// reaches 127.0.0.1 under a host name.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcribe/connection.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/session.h"
#include "transcribe/session_timing.h"

namespace boost::asio {
// Declared only, because the one-shot sessions below take it by reference.
class io_context;
}

namespace velloquent::transcribe {

// Streaming form: audio arrives through pcm_rx while the session runs, texts go to on_final and
// on_interim, and the outcome goes to done as a Result.
void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done, const SessionTimings& timings, Connector connector);
// Takes the same parameters, in the same order, as run_asr_stream_session.
void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done, const SessionTimings& timings, Connector connector);
// One-shot form: the whole recording comes in as wav bytes moved in by value, and the outcome goes
// to done as a Result rather than being returned.
void transcribe_with_asr(boost::asio::io_context& runtime, std::vector<std::uint8_t> wav,
                         std::optional<std::string> language, std::string token, ResultCallback done,
                         const SessionTimings& timings, Connector connector);
// Takes the same parameters, in the same order, as transcribe_with_asr.
void transcribe_with_polish(boost::asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done,
                            const SessionTimings& timings, Connector connector);

// Awaitable form: every argument, timings included, is taken by value, so it lives in the
// coroutine frame after the caller's expression ends; the Result is the co_await value instead of
// a callback.
boost::asio::awaitable<Result> async_transcribe_with_asr(std::vector<std::uint8_t> wav,
                                                         std::optional<std::string> language, std::string token,
                                                         SessionTimings timings, Connector connector);
boost::asio::awaitable<Result> async_transcribe_with_polish(std::vector<std::uint8_t> wav,
                                                            std::optional<std::string> language, std::string token,
                                                            SessionTimings timings, Connector connector);

}  // namespace velloquent::transcribe
