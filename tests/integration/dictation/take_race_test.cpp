// The races of a take that are hard to time on a real desktop, and the faults the take numbering,
// the cancel and the paste queue guard against.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "dictation/delivery.h"
#include "dictation/shortcuts.h"
#include "hotkey/hotkey.h"
#include "take_fixture.h"

namespace velloquent::dictation::harness {
namespace {

using velloquent::testing::wait_until;

// A full take after the ones a test ran: it must start, deliver and store.
void expect_next_take_works(TakeTest& t, Desk& desk, TestApp& app, std::size_t index, int updates_before) {
  auto session = desk.wait_session(index, 0ms);
  EXPECT_FALSE(session) << "a session started too early";
  on_ptt_press(app);
  session = desk.wait_session(index);
  ASSERT_TRUE(session);
  session->final_text("Next.");
  on_ptt_release(app);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Next."));
  ASSERT_TRUE(wait_until([&] { return app.count("history-updated") > updates_before; }, 10s));
  (void)t;
}

class RaceTest : public TakeTest {
 protected:
  void next_take(std::size_t index) {
    const int before = app_->count("history-updated");
    expect_next_take_works(*this, desk_, *app_, index, before);
    ASSERT_TRUE(wait_idle());
    ASSERT_FALSE(desk_.history().empty());
    EXPECT_EQ(desk_.history().back().text, "Next.");
  }
};

TEST_F(RaceTest, ReleaseBeforeTheDeviceStartsStillStopsTheTake) {
  host_->hold_opening();
  on_ptt_press(*app_);
  ASSERT_TRUE(wait_until([&] { return host_->opening_waiting(); }, 5s));
  on_ptt_release(*app_);  // the device is still opening
  host_->release_opening();
  auto session = desk_.wait_session(0);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("late start"));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "late start");
}

TEST_F(RaceTest, ReleaseThatGivesUpBeforeASlowStartFinishesStillEndsTheTake) {
  desk_.start_delay = 2500ms;  // longer than the release thread's 2 s wait
  on_ptt_press(*app_);
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_until([&] { return logged("PTT release: recording never started, discarding"); }, 5s));
  auto session = desk_.wait_session(0);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->wait_audio_end(10s));
  EXPECT_TRUE(logged("came before its start finished, ending it now"));
  session->finish(std::string("slow start"));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(recorder_->is_recording());
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "slow start");
}

TEST_F(RaceTest, PressWhileThePreviousTakeWaitsIsRefusedAndLeavesThatTakeAlone) {
  auto first = press_and_record(0);
  on_ptt_release(*app_);
  ASSERT_TRUE(first->wait_audio_end(5s));
  ASSERT_TRUE(wait_until([&] { return logged("Waiting for streaming transcription to complete..."); }, 5s));

  on_ptt_press(*app_);
  ASSERT_TRUE(wait_until([&] { return logged("Recording already in progress, ignoring start request"); }, 5s));
  ASSERT_TRUE(wait_until([&] { return !state_->START_BUSY.load(); }, 5s));
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_until([&] { return logged("PTT release: recording never started, discarding"); }, 5s));
  EXPECT_TRUE(state_->RECORDING_IN_PROGRESS);  // the waiting take is untouched
  EXPECT_TRUE(desk_.windows().contains("overlay"));
  EXPECT_EQ(desk_.sessions().size(), 1u);

  first->finish(std::string("first"));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"first"}));
  next_take(1);
}

// The refused press clears the process-wide final flag while the earlier take still waits; its
// fallback must still see that the take's sentence was already delivered.
TEST_F(RaceTest, PressWhileATakeWithFinalsWaitsDoesNotMakeItsFallbackPasteAgain) {
  auto first = press_and_record(0);
  first->final_text("First.");
  on_ptt_release(*app_);
  ASSERT_TRUE(first->wait_audio_end(5s));
  ASSERT_TRUE(wait_until([&] { return logged("Waiting for streaming transcription to complete..."); }, 5s));
  on_ptt_press(*app_);
  ASSERT_TRUE(wait_until([&] { return logged("Recording already in progress, ignoring start request"); }, 5s));
  first->finish(std::string("First."));
  ASSERT_TRUE(wait_history_updated(1));
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"First."}));
  EXPECT_TRUE(logged("Paste (official fallback) skipped: on_final already pasted"));
}

// Lines of the captured log that contain text.
int count_lines(const std::vector<std::string>& lines, std::string_view text) {
  int n = 0;
  for (const auto& line : lines) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// Whichever of the two gets the take decides, and the take ends the way that one ends it: a cancel
// leaves no event, paste or history row; a stop sends "transcribing", stores and delivers the
// result and sends "history-updated". Never a mix of the two.
TEST_F(RaceTest, ConcurrentCancelAndReleaseEndTheTakeOnce) {
  int cancels = 0;
  std::vector<std::string> stored;
  for (int round = 0; round < 5; ++round) {
    const int transcribing = app_->count("transcribing");
    const int updates = app_->count("history-updated");
    auto session = press_and_record(static_cast<std::size_t>(round));
    ASSERT_TRUE(wait_until([&] { return recorder_->has_min_duration(); }, 5s));
    std::thread escape([&] { on_escape_shortcut(*app_, true); });
    std::thread release([&] { on_ptt_release(*app_); });
    escape.join();
    release.join();
    ASSERT_TRUE(session->wait_audio_end(5s));
    session->finish(std::string("raced"));
    ASSERT_TRUE(wait_until([&] { return !state_->RECORDING_IN_PROGRESS.load(); }, 10s));
    ASSERT_TRUE(wait_for_detached_threads(10s));
    // The end's window steps and its event are posted to the main thread: let them through.
    shell::run_on_main(*app_, [] {});
    EXPECT_FALSE(desk_.windows().contains("overlay"));
    EXPECT_FALSE(desk_.registered_shortcuts().contains("Escape"));

    const bool cancelled = count_lines(log_->last_formatted(), "Cancelling recording...") > cancels;
    cancels += cancelled ? 1 : 0;
    if (!cancelled) stored.push_back("raced");
    const int ended_by_stop = cancelled ? 0 : 1;
    EXPECT_EQ(app_->count("transcribing") - transcribing, ended_by_stop) << "round " << round;
    EXPECT_EQ(app_->count("history-updated") - updates, ended_by_stop) << "round " << round;
    std::vector<std::string> rows;
    for (const auto& row : desk_.history()) rows.push_back(row.text);
    EXPECT_EQ(rows, stored) << "round " << round;
    EXPECT_EQ(desk_.delivered(), stored) << "round " << round;
  }
  next_take(5);
}

// The two orders in which Escape can come while the release's stop is on its way (announcing
// "transcribing" to the overlay), and the plain one where Escape came first.
enum class EscapeAt {
  BeforeTheRelease,       // the cancel is done before the release thread looks at the take
  DuringTheStop,          // the whole cancel runs while the stop announces itself
  ClaimingDuringTheStop,  // the cancel gets going during that, and reaches the recorder after it
};

struct EscapeCase {
  const char* name;
  EscapeAt at;
  bool take_delivered;  // otherwise the cancel has it and nothing of it remains
};

class EscapeRaceTest : public RaceTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeRaceTest, EscapeAndReleaseTogetherEndTheTakeOnce) {
  const auto& c = GetParam();
  auto session = press_and_record(0);
  ASSERT_TRUE(wait_until([&] { return recorder_->has_min_duration(); }, 5s));
  switch (c.at) {
    case EscapeAt::BeforeTheRelease: {
      cancel_recording(*app_);  // Escape's thread
      // The key went up just before Escape: its release thread is already under way.
      std::thread release([&] { ptt_release_thread(*app_, state_->PRESS_NUMBER.load()); });
      release.join();
      break;
    }
    case EscapeAt::DuringTheStop: {
      app_->hold_event("transcribing");
      on_ptt_release(*app_);
      ASSERT_TRUE(wait_until([&] { return app_->event_blocked(); }, 5s));
      cancel_recording(*app_);
      app_->release_events();
      break;
    }
    case EscapeAt::ClaimingDuringTheStop: {
      app_->hold_event("transcribing");
      on_ptt_release(*app_);
      ASSERT_TRUE(wait_until([&] { return app_->event_blocked(); }, 5s));
      // The cancel stops on its way to the recorder (in the shortcut plug-in).
      desk_.hold_next_unregister("Escape");
      std::atomic<bool> cancel_returned{false};
      std::thread escape([&] {
        cancel_recording(*app_);
        cancel_returned = true;
      });
      ASSERT_TRUE(wait_until([&] { return desk_.unregister_waiting() || cancel_returned; }, 5s));
      app_->release_events();
      ASSERT_TRUE(wait_for_detached_threads(10s));  // the release's stop is through
      desk_.release_unregister();
      escape.join();
      break;
    }
  }
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("raced"));
  if (c.take_delivered) {
    ASSERT_TRUE(wait_history_updated(1));
  }
  ASSERT_TRUE(wait_idle());
  shell::run_on_main(*app_, [] {});
  EXPECT_FALSE(desk_.windows().contains("overlay"));
  EXPECT_FALSE(desk_.registered_shortcuts().contains("Escape"));
  EXPECT_EQ(logged("Cancelling recording..."), !c.take_delivered);
  const int from_take = c.take_delivered ? 1 : 0;
  EXPECT_EQ(app_->count("transcribing"), from_take);
  EXPECT_EQ(app_->count("history-updated"), from_take);
  EXPECT_EQ(app_->count("transcription-error"), 0);
  const std::vector<std::string> expected =
      c.take_delivered ? std::vector<std::string>{"raced"} : std::vector<std::string>{};
  std::vector<std::string> rows;
  for (const auto& row : desk_.history()) rows.push_back(row.text);
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(desk_.delivered(), expected);

  next_take(1);
  EXPECT_EQ(app_->count("transcribing"), from_take + 1);
  EXPECT_EQ(app_->count("history-updated"), from_take + 1);
}

INSTANTIATE_TEST_SUITE_P(ThreeOrders, EscapeRaceTest,
                         ::testing::Values(EscapeCase{"escape_first", EscapeAt::BeforeTheRelease, false},
                                           EscapeCase{"escape_during_the_stop", EscapeAt::DuringTheStop, true},
                                           EscapeCase{"escape_reaching_the_recorder_after_the_stop",
                                                      EscapeAt::ClaimingDuringTheStop, true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

class ShortWaitTest : public RaceTest {
 protected:
  TakeTimings timings() const override {
    TakeTimings t;
    t.result_wait = 300ms;
    return t;
  }
};

TEST_F(ShortWaitTest, NoResultWithinTheWaitEndsTheTakeWithTheTimeoutError) {
  auto session = press_and_record(0);
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  const auto events = app_->events();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      std::pair<std::string, std::string>{"transcription-error",
                                                          "\"Streaming transcription timed out (60s)\""}),
            events.end());
  session->finish(std::string("too late"));  // stays in the slot; the next take must not use it
  next_take(1);
  EXPECT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Next."}));
}

TEST_F(RaceTest, TakeAfterACancelledTakeGetsItsOwnFallbackResult) {
  auto first = press_and_record(0);
  on_escape_shortcut(*app_, true);
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(desk_.windows().contains("overlay"));
  EXPECT_EQ(desk_.windows().at("main"), true);
  first->finish(std::string("cancelled words"));
  on_ptt_release(*app_);  // the key's release after Escape does nothing
  ASSERT_TRUE(wait_for_detached_threads(5s));

  auto second = press_and_record(1);
  on_ptt_release(*app_);
  ASSERT_TRUE(second->wait_audio_end(5s));
  second->finish(std::string("second words"));  // no finals: only the fallback delivers
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"second words"}));
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "second words");
}

TEST_F(RaceTest, FinalsOfACancelledTakeAreNotDelivered) {
  auto session = press_and_record(0);
  on_escape_shortcut(*app_, true);
  ASSERT_TRUE(wait_idle());
  session->final_text("late words");
  session->finish(std::string("late words"));
  ASSERT_TRUE(wait_for_detached_threads(5s));
  EXPECT_TRUE(desk_.delivered().empty());
  EXPECT_EQ(app_->count("asr-final"), 0);
  EXPECT_TRUE(desk_.history().empty());
  {
    auto take = state_->current();
    std::lock_guard lock(take->FINAL_TEXT.mutex);
    EXPECT_FALSE(take->FINAL_TEXT.value.has_value());
  }
  next_take(1);
}

struct UnstartedCase {
  const char* name;
  bool shortcut_path;
};

class UnstartedTest : public RaceTest, public ::testing::WithParamInterface<UnstartedCase> {};

TEST_P(UnstartedTest, RecorderThatNeverStartsEndsTheTake) {
  platform::fake::FakeDeviceScript missing;
  missing.present = false;
  host_->set_input(missing);
  const bool shortcut = GetParam().shortcut_path;
  if (shortcut) {
    change_settings([](auto& s) { s.shortcut = "Ctrl+Alt+R"; });
    register_shortcut(*app_, settings::get_settings());
    ASSERT_TRUE(desk_.press("Ctrl+Alt+R", true));
  } else {
    on_ptt_press(*app_);
  }
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, 5s));
  if (shortcut) {
    ASSERT_TRUE(desk_.press("Ctrl+Alt+R", false));
  } else {
    on_ptt_release(*app_);
  }
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(state_->RECORDING_IN_PROGRESS);
  EXPECT_FALSE(desk_.registered_shortcuts().contains("Escape"));
  EXPECT_FALSE(desk_.windows().contains("overlay"));
  EXPECT_EQ(desk_.windows().at("main"), true);
  EXPECT_EQ(logged("PTT release: recording never started, discarding"), !shortcut);

  host_->set_input(input_of_buffers(20));
  auto old = desk_.wait_session(0);
  ASSERT_TRUE(old);
  old->finish(std::unexpected(std::string("Failed on start")));
  next_take(1);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, UnstartedTest,
                         ::testing::Values(UnstartedCase{"native", false}, UnstartedCase{"shortcut", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A release thread that comes to a take a stop already has, as when the start hands its take to a new
// release at the moment the first release stops it: the take is waiting for its result, and that
// release must leave it to its waiter.
class SecondReleaseTest : public RaceTest, public ::testing::WithParamInterface<UnstartedCase> {
 protected:
  TakeTimings timings() const override {
    TakeTimings t;
    t.release_poll_interval = 10ms;  // the second release gives up soon
    t.result_wait = 5s;              // a waiter left without its result fails within the test
    return t;
  }
};

TEST_P(SecondReleaseTest, ReleaseOfAStoppedTakeLeavesItToItsWaiter) {
  const bool shortcut = GetParam().shortcut_path;
  if (shortcut) {
    change_settings([](auto& s) { s.shortcut = "Ctrl+Alt+R"; });
    register_shortcut(*app_, settings::get_settings());
    ASSERT_TRUE(desk_.press("Ctrl+Alt+R", true));
  } else {
    on_ptt_press(*app_);
  }
  auto session = desk_.wait_session(0);
  ASSERT_TRUE(session);
  ASSERT_TRUE(wait_until([&] { return recorder_->is_recording(); }, 5s));
  if (shortcut) {
    ASSERT_TRUE(desk_.press("Ctrl+Alt+R", false));
  } else {
    on_ptt_release(*app_);
  }
  ASSERT_TRUE(session->wait_audio_end(5s));
  ASSERT_TRUE(wait_until([&] { return logged("Waiting for streaming transcription to complete..."); }, 5s));

  const auto press = state_->PRESS_NUMBER.load();
  std::thread second([&] {
    if (shortcut) {
      shortcut_release_thread(*app_, press);
    } else {
      ptt_release_thread(*app_, press);
    }
  });
  second.join();
  EXPECT_TRUE(state_->RECORDING_IN_PROGRESS);  // still waiting
  EXPECT_TRUE(desk_.windows().contains("overlay"));

  session->finish(std::string("Spoken."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(logged("ended: recording never started"));
  EXPECT_FALSE(logged("Streaming result of ended take"));
  EXPECT_EQ(app_->count("transcription-error"), 0);
  EXPECT_EQ(app_->count("history-updated"), 1);
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "Spoken.");
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Spoken."}));
  EXPECT_FALSE(desk_.windows().contains("overlay"));
  next_take(1);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SecondReleaseTest,
                         ::testing::Values(UnstartedCase{"native", false}, UnstartedCase{"shortcut", true}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// The native key as the key monitor reports it, to the take of the running test. The callbacks are
// stored once per process, as at start-up.
std::atomic<shell::App*> g_key_app{nullptr};

void install_key_callbacks(shell::App& app) {
  static std::once_flag once;
  std::call_once(once, [&app] {
    hotkey::set_ptt_callbacks(
        app,
        [] {
          if (auto* a = g_key_app.load()) on_ptt_press(*a);
        },
        [] {
          if (auto* a = g_key_app.load()) on_ptt_release(*a);
        });
  });
}

struct HeldKeyCase {
  const char* name;
  bool key_up;  // the hold ends with the key's release; otherwise the watchdog forces it
  std::chrono::milliseconds watchdog_poll;
};

class HeldKeyTest : public RaceTest, public ::testing::WithParamInterface<HeldKeyCase> {
 protected:
  void SetUp() override {
    RaceTest::SetUp();
    install_key_callbacks(*app_);
    g_key_app = app_.get();
    hotkey::set_ptt_key("RightCtrl");
    hotkey::NATIVE_HOTKEY_PAUSED = false;
    hotkey::PTT_KEY_DOWN = false;
    hotkey::platform::testing::set_watchdog_poll(GetParam().watchdog_poll);
  }

  void TearDown() override {
    hotkey::PTT_KEY_DOWN = false;  // watchdogs end at their next poll
    EXPECT_TRUE(wait_until([] { return hotkey::platform::testing::running_watchdogs() == 0; }, 10s));
    hotkey::platform::testing::set_watchdog_poll(hotkey::platform::WATCHDOG_POLL);
    g_key_app = nullptr;
    RaceTest::TearDown();
  }

  // One key event as the monitor delivers it, on the main thread.
  void key(std::uint16_t code, std::uint64_t flags) {
    const auto identity = ++identity_;
    shell::run_on_main(*app_, [&] { hotkey::platform::handle_event({code, flags, identity}, true); });
  }

  std::uintptr_t identity_ = 0;
};

// The right Ctrl key goes up while the left one is still held: that event still carries the Ctrl
// flag and reads as a second press, which starts nothing while the take records. The take still
// ends with the hold, by the key's release or by the watchdog, and delivers.
TEST_P(HeldKeyTest, SecondPressWhileRecordingLeavesTheTakeToTheHoldsRelease) {
  namespace vp = velloquent::platform;
  key(vp::kKeyRightCommand, vp::kFlagCommand);  // right Ctrl down
  auto session = desk_.wait_session(0);
  ASSERT_TRUE(session);
  ASSERT_TRUE(wait_until([&] { return recorder_->is_recording(); }, 5s));
  ASSERT_TRUE(wait_until([&] { return !state_->START_BUSY.load(); }, 5s));
  key(vp::kKeyCommand, vp::kFlagCommand);       // left Ctrl down
  key(vp::kKeyRightCommand, vp::kFlagCommand);  // right Ctrl up, left still down
  EXPECT_EQ(state_->PRESS_NUMBER.load(), 2u);
  ASSERT_TRUE(wait_until([&] { return !state_->START_BUSY.load(); }, 5s));
  key(vp::kKeyCommand, 0);  // left Ctrl up
  if (GetParam().key_up) {
    EXPECT_TRUE(recorder_->is_recording());
  }
  session->final_text("Held.");
  ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == 1; }, 5s));

  if (GetParam().key_up) {
    key(vp::kKeyRightCommand, 0);
  }
  ASSERT_TRUE(session->wait_audio_end(20s));
  session->finish(std::string("Held."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(logged("PTT release: recording never started, discarding"));
  EXPECT_FALSE(logged("Recording already in progress"));  // the second press started nothing
  EXPECT_EQ(desk_.sessions().size(), 1u);
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "Held.");
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Held."}));
  EXPECT_FALSE(desk_.windows().contains("overlay"));
  EXPECT_FALSE(desk_.registered_shortcuts().contains("Escape"));
  EXPECT_FALSE(hotkey::PTT_KEY_DOWN);
  next_take(1);
}

INSTANTIATE_TEST_SUITE_P(TwoEnds, HeldKeyTest,
                         ::testing::Values(HeldKeyCase{"key_up", true, hotkey::platform::WATCHDOG_POLL},
                                           HeldKeyCase{"watchdog", false, 5ms}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace velloquent::dictation::harness
