/*
 * Tests the push-to-talk key handling. Key events delivered through the fake platform's key
 * monitor update PTT_KEY_DOWN and HOTKEY_EVENT_COUNTER, write log lines, and call the press and
 * release callbacks that MonitorEnvironment registers once for the whole process. set_ptt_key
 * chooses which key and modifier flag count. NATIVE_HOTKEY_PAUSED keeps events logged and counted
 * but calls nothing, and an unpaused press starts a watchdog that forces a release once its polls
 * run out. SetUp resets the globals and TearDown waits for every watchdog to end, so one test's
 * state does not reach the next.
 */
#include "hotkey/hotkey.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "doubles/log_capture.h"
#include "doubles/queue_app.h"
#include "platform/fake/platform_fake.h"
#include "support/process.h"

namespace velloquent::hotkey {
namespace {

namespace vp = velloquent::platform;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Incremented by the callbacks registered in MonitorEnvironment and zeroed by each test's SetUp.
std::atomic<int> g_presses{0};
std::atomic<int> g_releases{0};

// The key monitor and its callbacks are process-wide and set once, like at start-up.
struct MonitorEnvironment : ::testing::Environment {
  vp::fake::FakePlatform fake;
  std::unique_ptr<velloquent::testing::QueueApp> app;

  void SetUp() override {
    app = std::make_unique<velloquent::testing::QueueApp>();
    // The app is given the fake platform's bundle before set_ptt_callbacks, which starts the key
    // monitor.
    app->state().manage<vp::Platform>(fake.bundle());
    set_ptt_callbacks(*app, [] { ++g_presses; }, [] { ++g_releases; });
  }
  void TearDown() override { app.reset(); }
};
// Set in main before any test runs; tests reach the fake platform through it.
MonitorEnvironment* g_env = nullptr;

constexpr std::uint16_t kLeftCmd = vp::kKeyCommand;
constexpr std::uint16_t kRightCmd = vp::kKeyRightCommand;

class HotkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RightCtrl is the default setting here; it listens to kRightCmd with the command flag, which
    // is mode 1.
    set_ptt_key("RightCtrl");
    NATIVE_HOTKEY_PAUSED.store(false);
    PTT_KEY_DOWN.store(false);
    g_presses = 0;
    g_releases = 0;
    // The counter is process-wide and never reset, so each test measures events from this
    // baseline.
    counter_at_start = HOTKEY_EVENT_COUNTER.load();
  }
  void TearDown() override {
    PTT_KEY_DOWN.store(false);
    // Waits for the watchdogs this test started, so none is still running when the next test
    // begins.
    EXPECT_TRUE(velloquent::testing::wait_until([] { return platform::testing::running_watchdogs() == 0; }, seconds(10)));
  }
  void send(std::uint16_t code, std::uint64_t flags, bool from_global = true) {
    // Each event gets a new identity, since the monitor drops an identity it has already handled.
    // identity is static, so identities stay distinct across tests. from_global picks which of the
    // two monitors delivers.
    g_env->fake.key_monitor->deliver({code, flags, ++identity}, from_global);
  }
  std::uint64_t events() const { return HOTKEY_EVENT_COUNTER.load() - counter_at_start; }
  std::string line(const char* what) const {
    // Uses the counter as it stands now, so it matches only the log line of the most recent event.
    return fmt::format("info [hotkey] {} (event#{})", what, HOTKEY_EVENT_COUNTER.load());
  }

  static inline std::uintptr_t identity = 1000;
  std::uint64_t counter_at_start = 0;
  velloquent::testing::LogCapture log{base::kTargetHotkeyPlatform};
};

TEST_F(HotkeyTest, RightCommandDownAndUpCallTheCallbacks) {
  send(kRightCmd, vp::kFlagCommand);
  EXPECT_EQ(g_presses, 1);
  EXPECT_TRUE(PTT_KEY_DOWN.load());
  EXPECT_EQ(log.count(line("R-Cmd DOWN")), 1);
  // Flags of 0 mean the modifier is up.
  send(kRightCmd, 0);
  EXPECT_EQ(g_releases, 1);
  EXPECT_EQ(log.count(line("R-Cmd UP")), 1);
  EXPECT_EQ(events(), 2u);
  // A second UP for the same hold releases nothing.
  send(kRightCmd, 0);
  EXPECT_EQ(g_releases, 1);
}

TEST_F(HotkeyTest, LeftCommandAndOtherKeysAreIgnoredUncounted) {
  send(kLeftCmd, vp::kFlagCommand);
  send(kLeftCmd, 0);
  // Code 0 with the command flag and the right option key are not the selected key, so neither is
  // counted.
  send(0, vp::kFlagCommand);
  send(vp::kKeyRightOption, vp::kFlagOption);
  EXPECT_EQ(events(), 0u);
  EXPECT_EQ(g_presses, 0);
}

TEST_F(HotkeyTest, RightReleasedWhileLeftHeldCountsAsAnotherDown) {
  send(kLeftCmd, vp::kFlagCommand);
  send(kRightCmd, vp::kFlagCommand);
  send(kRightCmd, vp::kFlagCommand);  // right up, left still down: flag stays set
  EXPECT_EQ(g_presses, 2);
  EXPECT_EQ(g_releases, 0);
  // Each counted down started its own watchdog, so two are running.
  EXPECT_TRUE(velloquent::testing::wait_until([] { return platform::testing::running_watchdogs() == 2; }, seconds(10))) << platform::testing::running_watchdogs();
  // An up of the left key is not an event of the right key, so nothing is released.
  send(kLeftCmd, 0);
  EXPECT_EQ(g_releases, 0);
  // Only the right key's up with the flag clear releases, and only once.
  send(kRightCmd, 0);
  EXPECT_EQ(g_releases, 1);
}

TEST_F(HotkeyTest, PausedEventsAreLoggedAndCountedButCallNothing) {
  NATIVE_HOTKEY_PAUSED.store(true);
  send(kRightCmd, vp::kFlagCommand);
  EXPECT_EQ(log.count(line("R-Cmd DOWN")), 1);
  EXPECT_TRUE(PTT_KEY_DOWN.load());
  // A paused press starts no watchdog.
  EXPECT_EQ(platform::testing::running_watchdogs(), 0);
  send(kRightCmd, 0);
  EXPECT_EQ(log.count(line("R-Cmd UP")), 1);
  EXPECT_FALSE(PTT_KEY_DOWN.load());
  EXPECT_EQ(events(), 2u);
  EXPECT_EQ(g_presses, 0);
  EXPECT_EQ(g_releases, 0);
}

TEST_F(HotkeyTest, PauseWhileHeldSwallowsTheRelease) {
  send(kRightCmd, vp::kFlagCommand);
  EXPECT_EQ(g_presses, 1);
  // Pausing after the press: the up still clears PTT_KEY_DOWN, but the release callback is
  // skipped.
  NATIVE_HOTKEY_PAUSED.store(true);
  send(kRightCmd, 0);
  EXPECT_FALSE(PTT_KEY_DOWN.load());
  EXPECT_EQ(g_releases, 0);
  // The running watchdog sees the key up at its next poll and ends.
  EXPECT_TRUE(velloquent::testing::wait_until([] { return platform::testing::running_watchdogs() == 0; }, seconds(10)));
  EXPECT_EQ(g_releases, 0);
}

TEST_F(HotkeyTest, WatchdogForcesOneReleaseAfterItsPolls) {
  // A separate capture for the watchdog's log line.
  velloquent::testing::LogCapture watchdog_log{base::kTargetHotkeyPlatform};
  // 1200 polls of 1 ms stand in for the 60 s run.
  platform::testing::set_watchdog_poll(milliseconds(1));
  send(kRightCmd, vp::kFlagCommand);
  const bool released = velloquent::testing::wait_until([] { return g_releases.load() == 1; }, seconds(20));
  // The default poll is restored before any assertion, so a failure cannot leave it at 1 ms for
  // later tests.
  platform::testing::set_watchdog_poll(platform::WATCHDOG_POLL);
  ASSERT_TRUE(released);
  EXPECT_FALSE(PTT_KEY_DOWN.load());
  // The forced release is logged once.
  EXPECT_EQ(watchdog_log.count("info [hotkey] watchdog: timeout (60s), forcing ON_RELEASE"), 1);
  send(kRightCmd, 0);  // the real release comes later
  // The real up comes after the forced release and calls nothing more.
  EXPECT_EQ(g_releases, 1);
}

TEST_F(HotkeyTest, KeySettingSelectsTheMode) {
  velloquent::testing::LogCapture key_log{base::kTargetHotkey};
  struct Case {
    const char* setting;
    int mode;
    std::uint16_t code;
    std::uint64_t flag;
    const char* name;
  };
  // Lower-case "fn" and the empty setting fall back to mode 0 like RightAlt; only the exact "Fn"
  // selects mode 2.
  const Case cases[] = {
      {"RightCtrl", 1, kRightCmd, vp::kFlagCommand, "R-Cmd"},
      {"Fn", 2, vp::kKeyFunction, vp::kFlagFunction, "Fn"},
      {"fn", 0, vp::kKeyRightOption, vp::kFlagOption, "R-Opt"},
      {"RightAlt", 0, vp::kKeyRightOption, vp::kFlagOption, "R-Opt"},
      {"", 0, vp::kKeyRightOption, vp::kFlagOption, "R-Opt"},
  };
  for (const auto& c : cases) {
    set_ptt_key(c.setting);
    EXPECT_EQ(PTT_KEY_MODE.load(), c.mode) << c.setting;
    // Each setting logs its text and mode once.
    EXPECT_EQ(key_log.count(fmt::format("info [hotkey] PTT key set to '{}' (mode={})", c.setting, c.mode)), 1);
    const int presses = g_presses;
    send(c.code, c.flag);
    EXPECT_EQ(log.count(line(fmt::format("{} DOWN", c.name).c_str())), 1) << c.setting;
    send(c.code, 0);
    EXPECT_EQ(g_presses, presses + 1) << c.setting;
    // The other modes' keys do nothing.
    const auto before = events();
    for (std::uint16_t other : {kRightCmd, vp::kKeyFunction, vp::kKeyRightOption}) {
      if (other != c.code) {
        // All three flags are set, so only the key code decides, and none of these is counted.
        send(other, vp::kFlagCommand | vp::kFlagFunction | vp::kFlagOption);
      }
    }
    EXPECT_EQ(events(), before) << c.setting;
  }
}

TEST_F(HotkeyTest, AnEventSeenByBothMonitorsIsHandledOnce) {
  // The same identity delivered through both monitors counts once; a new identity delivered only
  // locally still counts.
  const std::uintptr_t id = ++identity;
  g_env->fake.key_monitor->deliver({kRightCmd, vp::kFlagCommand, id}, true);
  g_env->fake.key_monitor->deliver({kRightCmd, vp::kFlagCommand, id}, false);
  EXPECT_EQ(events(), 1u);
  g_env->fake.key_monitor->deliver({kRightCmd, 0, ++identity}, false);  // local only
  EXPECT_EQ(events(), 2u);
  EXPECT_EQ(g_releases, 1);
}

TEST_F(HotkeyTest, SecondRegistrationIsDroppedAndTheMonitorStartsOnce) {
  std::atomic<int> other{0};
  // The second registration is dropped: the monitor does not start again, and only the original
  // callbacks are called.
  set_ptt_callbacks(*g_env->app, [&] { ++other; }, [&] { ++other; });
  EXPECT_EQ(g_env->fake.key_monitor->starts(), 1);
  send(kRightCmd, vp::kFlagCommand);
  send(kRightCmd, 0);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(g_presses, 1);
  EXPECT_EQ(g_releases, 1);
}

}  // namespace
}  // namespace velloquent::hotkey

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The environment is allocated here and handed to gtest, which owns registered environments; its
  // SetUp runs before the first test.
  velloquent::hotkey::g_env = new velloquent::hotkey::MonitorEnvironment;
  ::testing::AddGlobalTestEnvironment(velloquent::hotkey::g_env);
  return RUN_ALL_TESTS();
}
