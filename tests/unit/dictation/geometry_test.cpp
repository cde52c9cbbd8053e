// The overlay's screen and place, and the duration stored with a take.
#include <gtest/gtest.h>

#include "dictation/screen_bounds.h"
#include "dictation/take_end.h"

namespace velloquent::dictation {
namespace {

struct BoundsCase {
  const char* name;
  ScreenInfo info;
  ScreenBounds expected;
};

TEST(ScreenBoundsTest, ScreenUnderThePointerInWindowSpace) {
  const Rect left{0, 0, 1440, 900};
  const Rect right{1440, 100, 1920, 1080};
  const BoundsCase cases[] = {
      {"primary", {std::pair{10.0, 10.0}, {left}, std::nullopt, 1.0}, {0, 0, 1440, 900}},
      // The right edge of the left screen belongs to the right one; y is flipped against the primary.
      {"right edge", {std::pair{1440.0, 500.0}, {left, right}, std::nullopt, 1.0}, {1440, 900 - 100 - 1080, 1920, 1080}},
      {"outside, monitor", {std::pair{-5.0, -5.0}, {left}, Rect{0, 0, 2880, 1800}, 2.0}, {0, 0, 1440, 900}},
      {"no screens", {std::nullopt, {}, std::nullopt, 1.0}, {0, 0, 1920, 1080}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(screen_bounds_from(c.info), c.expected) << c.name;
  }
}

TEST(OverlayPositionTest, SavedFractionsOrCentredAboveTheLowerEdge) {
  EXPECT_EQ(overlay_position({0, 0, 1440, 900}, std::nullopt, std::nullopt), (OverlayPosition{560, 772}));
  EXPECT_EQ(overlay_position({0, 0, 1920, 1080}, 0.5, 0.25), (OverlayPosition{960, 270}));
  EXPECT_EQ(overlay_position({0, 0, 1440, 900}, 0.5, std::nullopt), (OverlayPosition{560, 772}));
}

TEST(TakeDurationTest, MillisecondsRoundedTowardsZero) {
  EXPECT_EQ(take_duration_ms(16000, 16000), std::optional<std::int64_t>(1000));
  EXPECT_EQ(take_duration_ms(100000, 48000), std::optional<std::int64_t>(2083));
  EXPECT_EQ(take_duration_ms(5, 0), std::nullopt);
}

}  // namespace
}  // namespace velloquent::dictation
