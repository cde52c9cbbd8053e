/*
 * Sets automation when any argument after the program name equals the flag; null entries are
 * skipped.
 */
#include "app/start_flags.h"

namespace velloquent::app {

StartFlags parse_start_flags(std::span<char* const> args) {
  StartFlags flags;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] && std::string_view(args[i]) == kAutomationFlag) flags.automation = true;
  }
  return flags;
}

}  // namespace velloquent::app
