// Where the overlay goes: the bounds of the screen under the pointer, in the space windows are placed
// in (y downwards, points; on X11 the root window's, whose origin need not be the primary screen's
// corner), and the overlay's position on it, either saved as fractions of the screen or centred near
// its lower edge.
#pragma once

#include <optional>

#include "dictation/services.h"
#include "shell/app.h"

namespace velloquent::dictation {

inline constexpr double OVERLAY_WIDTH = 320;
inline constexpr double OVERLAY_HEIGHT = 48;
inline constexpr double OVERLAY_BOTTOM_GAP = 80;
inline constexpr Rect FALLBACK_SCREEN{0, 0, 1920, 1080};

struct ScreenBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenBounds&) const = default;
};

struct OverlayPosition {
  double x = 0;
  double y = 0;
  bool operator==(const OverlayPosition&) const = default;
};

// The bounds from what the screens report (pure).
ScreenBounds screen_bounds_from(const ScreenInfo& info);
// Asks the screens on the main thread, then screen_bounds_from.
ScreenBounds cursor_screen_bounds(shell::App& app);

OverlayPosition overlay_position(const ScreenBounds& bounds, std::optional<double> rx, std::optional<double> ry);

}  // namespace velloquent::dictation
