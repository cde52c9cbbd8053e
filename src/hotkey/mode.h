// The three push-to-talk modes: key code, modifier flag and the names used in log lines.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/key_monitor.h"

namespace velloquent::hotkey::platform {

struct Mode {
  std::uint16_t key_code;
  std::uint64_t flag;
  std::string_view short_name;
  std::string_view start_name;
};

inline Mode mode_of(std::uint8_t value) {
  namespace vp = velloquent::platform;
  switch (value) {
    case 1:
      return {vp::kKeyRightCommand, vp::kFlagCommand, "R-Cmd", "Right Command"};
    case 2:
      return {vp::kKeyFunction, vp::kFlagFunction, "Fn", "Fn"};
    default:
      return {vp::kKeyRightOption, vp::kFlagOption, "R-Opt", "Right Option"};
  }
}

}  // namespace velloquent::hotkey::platform
