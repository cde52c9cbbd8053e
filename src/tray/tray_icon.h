// The tray's image: a white microphone on a transparent background, a 22 x 22 RGBA PNG built into
// the program.
#pragma once

#include <vector>

namespace velloquent::tray {

std::vector<unsigned char> tray_icon_png();

}  // namespace velloquent::tray
