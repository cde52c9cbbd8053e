// Text from outside (replies, partial and final texts, causes) as it goes into a log line: at most
// LOG_TEXT_LIMIT bytes of it, cut on a character boundary and followed by its length in bytes when
// cut, so a service sending replies of megabytes cannot fill the log folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velloquent::transcribe {

inline constexpr std::size_t LOG_TEXT_LIMIT = 4096;

// The text itself when it fits; else its first bytes and " ... (N bytes)".
std::string clip_for_log(std::string_view text);

}  // namespace velloquent::transcribe
