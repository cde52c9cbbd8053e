// The one-shot sessions as coroutines, for callers that are themselves tasks on the runtime (the
// retry command): co_await them on any executor of the runtime.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transcribe/error.h"

namespace velloquent::transcribe {

boost::asio::awaitable<Result> async_transcribe_with_asr(std::vector<std::uint8_t> wav,
                                                         std::optional<std::string> language, std::string token);
boost::asio::awaitable<Result> async_transcribe_with_polish(std::vector<std::uint8_t> wav,
                                                            std::optional<std::string> language, std::string token);

}  // namespace velloquent::transcribe
