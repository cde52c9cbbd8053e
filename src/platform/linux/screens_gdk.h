// Screens, pointer and main display from GDK's monitors, turned into the native lower-left space
// (flipped against the primary monitor); window collection behaviour through GTK window hints.
// Main thread only.
#pragma once

#include <memory>

#include "platform/screens.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Screens> make_gdk_screens();

}  // namespace velloquent::platform::x11
