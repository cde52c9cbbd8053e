// Screens, the pointer and the main display, in the native space: origin at the lower-left corner of
// the primary screen, y growing upwards, in points; and where the primary's top-left corner lies in
// the space windows are placed in. Also the collection behaviour that keeps a window on every
// workspace. Main thread only.
#pragma once

#include <optional>
#include <vector>

namespace velloquent::platform {

struct Point {
  double x = 0;
  double y = 0;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The main display's monitor as the framework reports it: position and size in device pixels and
// the scale factor that turns them into points.
struct DisplayMonitor {
  Rect pixels;
  double scale = 1.0;
};

class Screens {
 public:
  virtual ~Screens() = default;
  // The pointer, or nullopt when it cannot be read.
  virtual std::optional<Point> mouse_location() = 0;
  // Every screen's frame; index 0 is the primary screen.
  virtual std::vector<Rect> screen_frames() = 0;
  virtual std::optional<DisplayMonitor> main_display_monitor() = 0;
  // The primary screen's top-left corner in the space windows are placed in, in points: the origin
  // where that space starts at the primary (macOS), the primary's root position on X11.
  virtual Point primary_origin() { return {}; }
  // Makes a window show on every workspace, above others, outside taskbar and pager. The argument
  // is the framework's native window (a GtkWindow on Linux); null does nothing.
  virtual void join_all_workspaces(void* native_window) = 0;
};

}  // namespace velloquent::platform
