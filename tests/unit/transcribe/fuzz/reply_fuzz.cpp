// libFuzzer target for the sessions' reply handling: any bytes, read as a sequence of replies (one
// per line), go through every session's rules in every phase. Nothing may crash and no exception may
// escape.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "reply_driver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    velloquent::transcribe::fuzz::drive_reply_rules(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (...) {
    std::abort();  // an exception escaped the reply handling
  }
  return 0;
}
