// The service region chosen in the settings, read afresh on every call (never fails: an unreadable
// settings file means the default region).
#pragma once

#include <string>

namespace velloquent::transcribe {

std::string current_server_region();

}  // namespace velloquent::transcribe
