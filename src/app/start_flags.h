// The process's own start flags. One so far: the automation mode, which lets a WebDriver session
// (WebKitWebDriver) drive the application's windows; it is off unless the flag is given.
#pragma once

#include <span>
#include <string_view>

namespace velloquent::app {

inline constexpr std::string_view kAutomationFlag = "--automation";

struct StartFlags {
  bool automation = false;
};

// Reads the flags from the arguments after the program name; other arguments are left to the
// framework.
StartFlags parse_start_flags(std::span<char* const> args);

}  // namespace velloquent::app
