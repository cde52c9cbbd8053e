// The take state: numbered contexts that start from the previous take's frontmost application and
// main-window visibility, a single end per take, the per-take result slot, and the check that every
// dictation service is bound.
#include <gtest/gtest.h>

#include "dictation/services.h"
#include "dictation/take_state.h"

namespace velloquent::dictation {
namespace {

TEST(TakeState, EachTakeGetsItsOwnContextStartingFromThePreviousTakesTarget) {
  TakeState state;
  EXPECT_EQ(state.current(), nullptr);
  auto first = state.begin_take(Press{1, InputPath::NativeKey});
  EXPECT_EQ(first->number, 1u);
  EXPECT_EQ(state.current(), first);
  first->FRONTMOST_PID = 4242;
  first->MAIN_WAS_VISIBLE = true;
  auto second = state.begin_take(Press{2, InputPath::Shortcut});
  EXPECT_EQ(second->number, 2u);
  EXPECT_EQ(second->press.path, InputPath::Shortcut);
  EXPECT_EQ(state.current(), second);
  // A start that finds no frontmost application (or no main window) keeps the earlier values.
  EXPECT_EQ(second->FRONTMOST_PID.load(), 4242);
  EXPECT_TRUE(second->MAIN_WAS_VISIBLE);
  // Nothing else carries over.
  first->final_received = true;
  EXPECT_FALSE(second->final_received);
}

TEST(TakeState, ATakeEndsOnceAndItsResultIsTakenOnce) {
  TakeState state;
  auto take = state.begin_take(Press{1, InputPath::NativeKey});
  EXPECT_TRUE(take->claim_end());
  EXPECT_FALSE(take->claim_end());
  take->hand_over(std::string("text"));
  EXPECT_TRUE(take->STREAMING_NOTIFY.has_permit());
  auto result = take->take_result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(*result, StreamResult(std::string("text")));
  EXPECT_FALSE(take->take_result().has_value());
}

TEST(Services, UnboundOperationsAreNamed) {
  Services services;
  const auto all = unbound_services(services);
  EXPECT_EQ(all.size(), 34u);
  EXPECT_EQ(all.front(), "window_exists");
  services.window_exists = [](std::string_view) { return true; };
  const auto rest = unbound_services(services);
  EXPECT_EQ(rest.size(), 33u);
  EXPECT_EQ(rest.front(), "window_visible");
}

}  // namespace
}  // namespace velloquent::dictation
