#include "platform/linux/screens_gdk_space.h"

namespace velloquent::platform::x11 {

NativeScreens native_screens(const std::vector<RootMonitor>& monitors, std::optional<Point> pointer_root) {
  NativeScreens out;
  if (monitors.empty()) {
    return out;
  }
  std::size_t primary = 0;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (monitors[i].primary) {
      primary = i;
      break;
    }
  }
  const Rect& p = monitors[primary].geometry;
  const double bottom = p.y + p.height;  // the native space's y = 0, in root coordinates
  const auto native = [&](const Rect& g) { return Rect{g.x - p.x, bottom - (g.y + g.height), g.width, g.height}; };
  out.frames.push_back(native(p));
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    if (i != primary) out.frames.push_back(native(monitors[i].geometry));
  }
  if (pointer_root) {
    out.mouse = Point{pointer_root->x - p.x, bottom - pointer_root->y};
  }
  out.primary_origin = Point{p.x, p.y};
  const double scale = monitors[primary].scale > 0 ? monitors[primary].scale : 1.0;
  out.main_display = DisplayMonitor{{p.x * scale, p.y * scale, p.width * scale, p.height * scale}, scale};
  return out;
}

}  // namespace velloquent::platform::x11
