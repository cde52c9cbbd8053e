// The entry point the reply-handling fuzz target calls: feeds the input, read as one reply per line,
// through every session's reply rules.
#pragma once

#include <string_view>

namespace velloquent::transcribe::fuzz {

void drive_reply_rules(std::string_view input);

}  // namespace velloquent::transcribe::fuzz
