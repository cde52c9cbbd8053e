// The permissions on Linux: key synthesis is trusted when the X server offers XTEST (there is no
// prompt); the microphone is authorized when the sound server answers.
#pragma once

#include <memory>

#include "platform/permissions.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Accessibility> make_xtest_accessibility();
std::shared_ptr<Microphone> make_sound_server_microphone();

}  // namespace velloquent::platform::x11
