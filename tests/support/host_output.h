// The host programs of the end-to-end tests, and the client programs of the X11 tests, report what
// happens on standard output, one line each, flushed at once so that the test reads every line while
// the program still runs. Bytes that a line carries (a widget's text, a selection's data) go in hex.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace velloquent::testing {

inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Two lower-case hex digits a byte.
inline std::string hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The bytes of hex; a trailing odd digit is dropped.
inline std::string unhex(std::string_view digits) {
  std::string out;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

}  // namespace velloquent::testing
