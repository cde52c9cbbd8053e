// GDK's monitors turned into the native space the screens report in: origin at the lower-left corner
// of the primary monitor, y growing upwards, frames and pointer measured from there. GDK gives every
// geometry in root-window coordinates of its logical pixels (points, whatever the scale), which is
// also the space windows are placed in; the primary's top-left corner in that space is kept with the
// frames, since a primary monitor need not sit at the root's origin. Pure.
#pragma once

#include <optional>
#include <vector>

#include "platform/screens.h"

namespace velloquent::platform::x11 {

// One monitor as GDK reports it: its geometry in root coordinates (points) and its scale factor.
struct RootMonitor {
  Rect geometry;
  double scale = 1.0;
  bool primary = false;
};

struct NativeScreens {
  // Index 0 is the primary monitor, then the others in GDK's order.
  std::vector<Rect> frames;
  std::optional<Point> mouse;
  // The primary's top-left corner in root coordinates.
  Point primary_origin;
  std::optional<DisplayMonitor> main_display;
};

// The primary is the monitor marked so, else the first; no monitors give no frames, no pointer and
// no main display.
NativeScreens native_screens(const std::vector<RootMonitor>& monitors, std::optional<Point> pointer_root);

}  // namespace velloquent::platform::x11
