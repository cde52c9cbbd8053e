#include "platform/linux/screens_gdk.h"

#include <gtk/gtk.h>

#include "platform/linux/screens_gdk_space.h"

namespace velloquent::platform::x11 {

namespace {

// Every monitor GDK reports, in root coordinates of its logical pixels.
std::vector<RootMonitor> root_monitors(GdkDisplay* display) {
  std::vector<RootMonitor> out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int n = gdk_display_get_n_monitors(display);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    out.push_back({{static_cast<double>(g.x), static_cast<double>(g.y), static_cast<double>(g.width),
                    static_cast<double>(g.height)},
                   static_cast<double>(gdk_monitor_get_scale_factor(m)),
                   m == primary});
  }
  return out;
}

std::optional<Point> pointer_root(GdkDisplay* display) {
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) {
    return std::nullopt;
  }
  gint x = 0;
  gint y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  return Point{static_cast<double>(x), static_cast<double>(y)};
}

// What GDK reports now, in the native space.
NativeScreens current(bool with_pointer) {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) {
    return {};
  }
  return native_screens(root_monitors(display), with_pointer ? pointer_root(display) : std::nullopt);
}

class GdkScreens final : public Screens {
 public:
  std::optional<Point> mouse_location() override { return current(true).mouse; }
  std::vector<Rect> screen_frames() override { return current(false).frames; }
  std::optional<DisplayMonitor> main_display_monitor() override { return current(false).main_display; }
  Point primary_origin() override { return current(false).primary_origin; }

  void join_all_workspaces(void* native_window) override {
    if (native_window == nullptr || !GTK_IS_WINDOW(native_window)) {
      return;
    }
    GtkWindow* window = GTK_WINDOW(native_window);
    gtk_window_stick(window);
    gtk_window_set_keep_above(window, TRUE);
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
  }
};

}  // namespace

std::shared_ptr<Screens> make_gdk_screens() { return std::make_shared<GdkScreens>(); }

}  // namespace velloquent::platform::x11
