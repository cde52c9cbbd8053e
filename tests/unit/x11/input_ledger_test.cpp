/*
 * Tests InputLedger and the keymap between Mac key codes and X11 keycodes. InputLedger tells key
 * events the program caused apart from the user's own. expect records an event about to be caused,
 * and consume matches an observed event against one such record once. start_observing begins
 * tracking from a snapshot of the keys already down. report_user_key feeds user events to
 * listeners and to a per-key record that user_down and released_since read, with 32-bit server
 * times.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/linux/x11_input_ledger.h"
#include "platform/linux/x11_keymap.h"

namespace velloquent::platform::x11 {
namespace {

using Origin = InputLedger::Origin;

TEST(InputLedgerTest, ExpectedEventsAreRecognisedOnceEachInAnyInterleaving) {
  InputLedger ledger;
  // Expectations match by key and direction, not by the order they were added, so the consumes
  // below arrive in a different order.
  ledger.start_observing({});
  ledger.expect(105, false, Origin::Clearing);
  ledger.expect(38, true, Origin::Synthesized);
  ledger.expect(38, false, Origin::Synthesized);
  ledger.expect(105, true, Origin::Clearing);
  // The user's own release of the same key is not ours once ours was seen.
  EXPECT_EQ(ledger.consume(105, false), Origin::Clearing);
  EXPECT_EQ(ledger.consume(105, false), std::nullopt);
  EXPECT_EQ(ledger.consume(38, true), Origin::Synthesized);
  EXPECT_EQ(ledger.consume(105, true), Origin::Clearing);
  EXPECT_EQ(ledger.consume(38, false), Origin::Synthesized);
  EXPECT_EQ(ledger.consume(38, false), std::nullopt);
}

TEST(InputLedgerTest, UserKeyStateFallsBackToTheServerWithoutAMonitor) {
  InputLedger ledger;
  ledger.expect(105, false, Origin::Clearing);  // nobody consumes it, so it is not kept
  // Before observing, user_down returns its second argument, the server's answer, unchanged.
  EXPECT_TRUE(ledger.user_down(105, true));
  EXPECT_FALSE(ledger.user_down(105, false));
  std::array<bool, 256> down{};
  down[105] = true;
  // From here the ledger's own record answers user_down, and its second argument no longer
  // matters.
  ledger.start_observing(down);
  EXPECT_EQ(ledger.consume(105, false), std::nullopt);
  EXPECT_TRUE(ledger.user_down(105, false));
  ledger.set_user_down(105, false);
  EXPECT_FALSE(ledger.user_down(105, true));
}

TEST(InputLedgerTest, UserKeysReachTheListenersUntilTheyAreRemoved) {
  InputLedger ledger;
  EXPECT_FALSE(ledger.observing());
  ledger.start_observing({});
  EXPECT_TRUE(ledger.observing());
  std::vector<std::pair<int, bool>> first;
  std::vector<std::pair<int, bool>> second;
  const auto a = ledger.add_user_key_listener([&](int kc, bool press) { first.emplace_back(kc, press); });
  // b is declared before the lambda captures it by reference, so the listener reads the id that is
  // assigned after registration.
  std::uint64_t b = 0;
  // A listener may take itself out while it is being told.
  b = ledger.add_user_key_listener([&](int kc, bool press) {
    second.emplace_back(kc, press);
    ledger.remove_user_key_listener(b);
  });
  // The third argument is the event's server time, which released_since compares against.
  ledger.report_user_key(27, true, 1000);
  EXPECT_TRUE(ledger.user_down(27, false));
  ledger.report_user_key(27, false, 1040);
  EXPECT_FALSE(ledger.user_down(27, true));
  ledger.remove_user_key_listener(a);
  ledger.report_user_key(105, true, 1100);
  const std::vector<std::pair<int, bool>> both = {{27, true}, {27, false}};
  EXPECT_EQ(first, both);
  // The second listener heard only the press, having removed itself during that call. The first
  // listener was removed before key 105, yet the ledger still records 105 as down.
  EXPECT_EQ(second, (std::vector<std::pair<int, bool>>{{27, true}}));
  EXPECT_TRUE(ledger.user_down(105, false));
}

TEST(InputLedgerTest, AReleaseCountsForPressesAtOrBeforeItsServerTime) {
  InputLedger ledger;
  ledger.start_observing({});
  EXPECT_FALSE(ledger.released_since(27, 0));  // never released
  ledger.report_user_key(27, true, 1000);
  EXPECT_FALSE(ledger.released_since(27, 1000));
  ledger.report_user_key(27, false, 1040);
  struct Case {
    std::uint32_t press_time;
    bool over;
  };
  // A press at 1041 came after the release at 1040, so that release does not count for it. A press
  // at 0xFFFFFF00 does count, so times are compared across the 32-bit wrap rather than by plain
  // unsigned order.
  const Case cases[] = {{1000, true}, {1040, true}, {1041, false}, {0xFFFFFF00u, true}};  // the last: before a wrap
  for (const auto& c : cases) {
    EXPECT_EQ(ledger.released_since(27, c.press_time), c.over) << c.press_time;
  }
  // A release at 5 comes 21 ticks after a press at 0xFFFFFFF0, counting across the wrap.
  ledger.report_user_key(28, false, 5);  // server time wrapped around
  EXPECT_TRUE(ledger.released_since(28, 0xFFFFFFF0u));
  // Key 105 has no recorded release, so the answer is false for any press time.
  EXPECT_FALSE(ledger.released_since(105, 0));
}

TEST(KeymapTest, MacPositionsMapToTheSameX11Keys) {
  struct Case {
    std::uint16_t mac;
    int x;
  };
  // a, s, v, h, q, 1, 0, Return, Tab, Space, right Ctrl (right Command), left Ctrl, right Alt, right Super.
  const Case cases[] = {{0, 38}, {1, 39},  {9, 55},  {4, 43},   {12, 24},  {18, 10},  {29, 19},
                        {36, 36}, {48, 23}, {49, 65}, {54, 105}, {55, 37}, {61, 108}, {63, 134}};
  // Both directions are checked, so the mapping is one-to-one for these keys.
  for (const auto& c : cases) {
    EXPECT_EQ(x_keycode_for_mac(c.mac), c.x) << c.mac;
    EXPECT_EQ(mac_code_for_x_keycode(c.x), c.mac) << c.x;
  }
  EXPECT_EQ(x_keycode_for_mac(10), std::nullopt);  // the ISO key has no ANSI place
  // Keycode 255 has no Mac code in the map.
  EXPECT_EQ(mac_code_for_x_keycode(255), std::nullopt);
}

}  // namespace
}  // namespace velloquent::platform::x11
