#include "platform/linux/screens_gdk.h"

#include <gtk/gtk.h>

namespace velloquent::platform::x11 {

namespace {

GdkMonitor* primary_monitor(GdkDisplay* display) {
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  if (primary == nullptr && gdk_display_get_n_monitors(display) > 0) {
    primary = gdk_display_get_monitor(display, 0);
  }
  return primary;
}

class GdkScreens final : public Screens {
 public:
  std::optional<Point> mouse_location() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
      return std::nullopt;
    }
    GdkMonitor* primary = primary_monitor(display);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (primary == nullptr || pointer == nullptr) {
      return std::nullopt;
    }
    GdkRectangle p;
    gdk_monitor_get_geometry(primary, &p);
    gint x = 0;
    gint y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return Point{static_cast<double>(x - p.x), static_cast<double>(p.y + p.height - y)};
  }

  std::vector<Rect> screen_frames() override {
    std::vector<Rect> out;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? primary_monitor(display) : nullptr;
    if (primary == nullptr) {
      return out;
    }
    GdkRectangle p;
    gdk_monitor_get_geometry(primary, &p);
    const auto native = [&](GdkMonitor* m) {
      GdkRectangle g;
      gdk_monitor_get_geometry(m, &g);
      return Rect{static_cast<double>(g.x - p.x), static_cast<double>(p.y + p.height - (g.y + g.height)),
                  static_cast<double>(g.width), static_cast<double>(g.height)};
    };
    out.push_back(native(primary));
    const int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m != primary) {
        out.push_back(native(m));
      }
    }
    return out;
  }

  std::optional<DisplayMonitor> main_display_monitor() override {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* primary = display ? primary_monitor(display) : nullptr;
    if (primary == nullptr) {
      return std::nullopt;
    }
    GdkRectangle g;
    gdk_monitor_get_geometry(primary, &g);
    const double scale = gdk_monitor_get_scale_factor(primary);
    return DisplayMonitor{{g.x * scale, g.y * scale, g.width * scale, g.height * scale}, scale};
  }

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
