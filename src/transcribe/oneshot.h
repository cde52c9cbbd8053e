// The one-shot sessions for a stored recording (WAV bytes): recognition (transcribe_with_asr) and
// polishing (transcribe_with_polish). Each converts the recording to 16 kHz PCM, sends it paced in
// 4096-byte slices and collects the service's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcribe/session.h"
#include "transcribe/session_timing.h"

namespace boost::asio {
class io_context;
}

namespace velloquent::transcribe {

// Start on the runtime and return at once; done receives the result.
void transcribe_with_asr(boost::asio::io_context& runtime, std::vector<std::uint8_t> wav,
                         std::optional<std::string> language, std::string token, ResultCallback done);
void transcribe_with_asr(boost::asio::io_context& runtime, std::vector<std::uint8_t> wav,
                         std::optional<std::string> language, std::string token, ResultCallback done,
                         const SessionTimings& timings);

void transcribe_with_polish(boost::asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done);
void transcribe_with_polish(boost::asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done,
                            const SessionTimings& timings);

}  // namespace velloquent::transcribe
