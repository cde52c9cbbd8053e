// The overlay's screen on every monitor layout GDK reports: GDK's monitors (root coordinates, points)
// turned into the native lower-left space and back into the space windows are placed in, which on
// X11 is the root window's whatever monitor is the primary. The screen under the pointer comes back
// as GDK has it, the overlay opens on it, and a place the user gave the overlay there (its root
// position, as the page reports it) is stored as fractions that open it at that same place again.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "dictation/screen_bounds.h"
#include "platform/linux/screens_gdk_space.h"

namespace velloquent {
namespace {

using platform::Point;
using platform::Rect;
using platform::x11::RootMonitor;

struct LayoutCase {
  const char* name;
  std::vector<RootMonitor> monitors;
  Point pointer;
  dictation::ScreenBounds expected;       // the monitor under the pointer, in root coordinates
  dictation::OverlayPosition centred;     // the overlay's place with nothing saved
};

// What the GDK screens hand the take, as the platform binding copies it.
dictation::ScreenInfo info_of(const platform::x11::NativeScreens& native) {
  dictation::ScreenInfo info;
  if (native.mouse) info.mouse = std::pair{native.mouse->x, native.mouse->y};
  for (const auto& f : native.frames) info.frames.push_back({f.x, f.y, f.width, f.height});
  if (native.main_display) {
    const auto& p = native.main_display->pixels;
    info.main_monitor_pixels = dictation::Rect{p.x, p.y, p.width, p.height};
    info.main_monitor_scale = native.main_display->scale;
  }
  info.primary_origin = {native.primary_origin.x, native.primary_origin.y};
  return info;
}

// save_overlay_position's fractions: the position against the screen under the pointer, clamped.
std::pair<double, double> saved_fractions(const dictation::ScreenBounds& b, double x, double y) {
  return {std::clamp((x - b.x) / b.width, 0.0, 1.0), std::clamp((y - b.y) / b.height, 0.0, 1.0)};
}

RootMonitor primary(Rect r, double scale = 1) { return {r, scale, true}; }
RootMonitor other(Rect r, double scale = 1) { return {r, scale, false}; }

TEST(ScreenSpaceTest, OverlayOnThePointersMonitorInRootCoordinatesOnEveryLayout) {
  const LayoutCase cases[] = {
      {"one monitor at the origin", {primary({0, 0, 1440, 900})}, {10, 10}, {0, 0, 1440, 900}, {560, 772}},
      {"primary right, pointer on it",
       {other({0, 0, 1280, 800}), primary({1280, 0, 1280, 800})}, {1500, 300}, {1280, 0, 1280, 800}, {1760, 672}},
      {"primary right, pointer on the left one",
       {other({0, 0, 1280, 800}), primary({1280, 0, 1280, 800})}, {100, 100}, {0, 0, 1280, 800}, {480, 672}},
      // The right edge of the left monitor belongs to the right one.
      {"primary right, pointer on the shared edge",
       {other({0, 0, 1280, 800}), primary({1280, 0, 1280, 800})}, {1280, 799}, {1280, 0, 1280, 800}, {1760, 672}},
      // Xvfb with a second RandR monitor that has no output: GDK reports the primary alone, and a
      // pointer outside it finds the main display.
      {"only the primary reported, at +1280+0", {primary({1280, 0, 1280, 800})}, {1500, 300}, {1280, 0, 1280, 800},
       {1760, 672}},
      {"only the primary reported, pointer outside it", {primary({1280, 0, 1280, 800})}, {100, 100},
       {1280, 0, 1280, 800}, {1760, 672}},
      {"primary left, pointer on the right one",
       {primary({0, 0, 1920, 1080}), other({1920, 0, 1920, 1080})}, {2000, 10}, {1920, 0, 1920, 1080}, {2720, 952}},
      {"primary above, pointer below",
       {primary({0, 0, 1920, 1080}), other({0, 1080, 1920, 1080})}, {100, 1500}, {0, 1080, 1920, 1080}, {800, 2032}},
      {"primary below, pointer on it",
       {other({0, 0, 1920, 1080}), primary({0, 1080, 1920, 1080})}, {100, 1500}, {0, 1080, 1920, 1080}, {800, 2032}},
      {"primary below, pointer above it",
       {other({0, 0, 1920, 1080}), primary({0, 1080, 1920, 1080})}, {100, 100}, {0, 0, 1920, 1080}, {800, 952}},
      {"different heights, taller one on the right",
       {primary({0, 0, 1920, 1080}), other({1920, 0, 1280, 1440})}, {2500, 1300}, {1920, 0, 1280, 1440}, {2400, 1312}},
      {"different heights, short primary on the right, pointer on the tall one",
       {other({0, 0, 1920, 1200}), primary({1920, 0, 1280, 720})}, {50, 1100}, {0, 0, 1920, 1200}, {800, 1072}},
      {"different heights, short primary on the right, pointer on it",
       {other({0, 0, 1920, 1200}), primary({1920, 0, 1280, 720})}, {2000, 700}, {1920, 0, 1280, 720}, {2400, 592}},
      // GDK_SCALE=2: GDK gives logical geometry (half the device pixels) and the pointer likewise.
      {"scale 2, primary right, pointer on it",
       {other({0, 0, 1280, 720}, 2), primary({1280, 0, 1280, 720}, 2)}, {1500, 300}, {1280, 0, 1280, 720}, {1760, 592}},
      {"scale 2, primary right, pointer on the left one",
       {other({0, 0, 1280, 720}, 2), primary({1280, 0, 1280, 720}, 2)}, {10, 700}, {0, 0, 1280, 720}, {480, 592}},
      {"scale 2, only the primary reported, pointer outside it", {primary({1280, 0, 1280, 720}, 2)}, {10, 10},
       {1280, 0, 1280, 720}, {1760, 592}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = info_of(platform::x11::native_screens(c.monitors, c.pointer));
    const auto bounds = dictation::screen_bounds_from(info);
    EXPECT_EQ(bounds, c.expected);
    EXPECT_EQ(dictation::overlay_position(bounds, std::nullopt, std::nullopt), c.centred);
    // The user drags the overlay to a place on that monitor; the page reports its root position.
    const double x = c.expected.x + 100;
    const double y = c.expected.y + 50;
    const auto [rx, ry] = saved_fractions(bounds, x, y);
    EXPECT_EQ(dictation::overlay_position(bounds, rx, ry), (dictation::OverlayPosition{x, y}));
  }
}

TEST(ScreenSpaceTest, NativeSpaceIsMeasuredFromThePrimarysLowerLeftCorner) {
  const auto native = platform::x11::native_screens(
      {other({0, 0, 1280, 1024}), primary({1280, 200, 1920, 1080}, 2)}, Point{1300, 1270});
  ASSERT_EQ(native.frames.size(), 2u);
  EXPECT_EQ(native.frames[0].x, 0);
  EXPECT_EQ(native.frames[0].y, 0);
  EXPECT_EQ(native.frames[1].x, -1280);
  EXPECT_EQ(native.frames[1].y, 1280 - 1024);  // its lower edge 256 points above the primary's
  ASSERT_TRUE(native.mouse);
  EXPECT_EQ(native.mouse->x, 20);
  EXPECT_EQ(native.mouse->y, 10);
  EXPECT_EQ(native.primary_origin.x, 1280);
  EXPECT_EQ(native.primary_origin.y, 200);
  ASSERT_TRUE(native.main_display);
  EXPECT_EQ(native.main_display->scale, 2);
  EXPECT_EQ(native.main_display->pixels.x, 2560);
  EXPECT_EQ(native.main_display->pixels.width, 3840);

  const auto none = platform::x11::native_screens({}, Point{1, 1});
  EXPECT_TRUE(none.frames.empty());
  EXPECT_FALSE(none.mouse);
  EXPECT_FALSE(none.main_display);
}

}  // namespace
}  // namespace velloquent
