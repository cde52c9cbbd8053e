/*
 * Turns the native screen report into window-space bounds. It uses the screen under the pointer
 * when one contains it, then the main monitor's pixels divided by its scale, and then a fixed
 * fallback.
 */
#include "dictation/screen_bounds.h"

#include "dictation/context.h"

namespace velloquent::dictation {

ScreenBounds screen_bounds_from(const ScreenInfo& info) {
  if (info.mouse && !info.frames.empty()) {
    const auto [mx, my] = *info.mouse;
    // The flip uses the primary's height. A screen 900 high stacked directly above a 1080-high
    // primary (f.y 1080) gets y = oy + 1080 − 1080 − 900 = oy − 900.
    const double primary_height = info.frames.front().height;
    const auto [ox, oy] = info.primary_origin;
    for (const auto& f : info.frames) {
      // Half-open bounds, so a pointer on an edge shared by two screens belongs to only one of
      // them.
      if (f.x <= mx && mx < f.x + f.width && f.y <= my && my < f.y + f.height) {
        // Flipped against the primary, then moved to where the primary lies in the window space.
        return {ox + f.x, oy + primary_height - f.y - f.height, f.width, f.height};
      }
    }
  }
  if (info.main_monitor_pixels) {
    const auto& m = *info.main_monitor_pixels;
    const double s = info.main_monitor_scale;
    return {m.x / s, m.y / s, m.width / s, m.height / s};
  }
  return {FALLBACK_SCREEN.x, FALLBACK_SCREEN.y, FALLBACK_SCREEN.width, FALLBACK_SCREEN.height};
}

ScreenBounds cursor_screen_bounds(shell::App& app) {
  auto& services = services_of(app);
  return screen_bounds_from(services.screens());
}

// Fractions are used only when both are given. Otherwise, on a 1920×1080 screen at 0,0, the
// overlay lands at ((1920 − 320) × 0.5, 1080 − 48 − 80) = (800, 952).
OverlayPosition overlay_position(const ScreenBounds& b, std::optional<double> rx, std::optional<double> ry) {
  if (rx && ry) {
    return {b.x + b.width * *rx, b.y + b.height * *ry};
  }
  return {b.x + (b.width - OVERLAY_WIDTH) * 0.5, b.y + b.height - OVERLAY_HEIGHT - OVERLAY_BOTTOM_GAP};
}

}  // namespace velloquent::dictation
