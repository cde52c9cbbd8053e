// The sessions' text helpers: trimming of Unicode white space at both ends (what the services send
// includes ideographic and no-break spaces) and joining of sentence texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velloquent::transcribe {

// White space trimmed at both ends: ASCII tab, line feed, vertical tab, form feed, carriage return
// and space, and U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
std::string trim_copy(std::string_view text);

// The parts joined with nothing between them.
std::string join(const std::vector<std::string>& parts);

}  // namespace velloquent::transcribe
