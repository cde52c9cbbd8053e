/*
 * Returns the server_region that get_settings reports at the time of the call.
 */
#include "transcribe/server_region.h"

#include "settings/settings.h"

namespace velloquent::transcribe {

std::string current_server_region() { return settings::get_settings().server_region; }

}  // namespace velloquent::transcribe
