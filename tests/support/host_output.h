// The host programs of the end-to-end tests report what happens on standard output, one line each,
// flushed at once so that the test reads every line while the program still runs.
#pragma once

#include <cstdio>
#include <string>

namespace velloquent::testing {

inline void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace velloquent::testing
