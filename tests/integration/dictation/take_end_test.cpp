// The ends of a take and what its session may still hand over afterwards: each end closes the
// overlay, sends its events and leaves nothing of the take to be shown, typed, pasted or stored
// later, whatever the session still says; results of an ended take never reach the next one.
#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <future>
#include <latch>
#include <thread>

#include "dictation/delivery.h"
#include "dictation/shortcuts.h"
#include "dictation/take_quit.h"
#include "take_fixture.h"

namespace velloquent::dictation::harness {
namespace {

using velloquent::testing::wait_until;

// Event names in order from index from, without the level meter's.
std::vector<std::string> names_from(const std::vector<std::pair<std::string, std::string>>& events, std::size_t from) {
  std::vector<std::string> names;
  for (std::size_t i = from; i < events.size(); ++i) {
    if (events[i].first != "audio-level") names.push_back(events[i].first);
  }
  return names;
}

// A device that delivers in real time for about 4 s.
platform::fake::FakeDeviceScript live_input() {
  auto script = input_of_buffers(200);
  script.input_period = std::chrono::microseconds(21333);
  return script;
}

class EndTest : public TakeTest {
 protected:
  // A full take after the ones a test ran: it starts, delivers its own text and stores it.
  void next_take_works(std::size_t index) {
    const int updates = app_->count("history-updated");
    const auto history = desk_.history().size();
    const auto delivered = desk_.delivered().size();
    auto session = press_and_record(index);
    ASSERT_TRUE(session);
    session->final_text("Next.");
    ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == delivered + 1; }, 5s));
    on_ptt_release(*app_);
    ASSERT_TRUE(session->wait_audio_end(5s));
    session->finish(std::string("Next."));
    ASSERT_TRUE(wait_until([&] { return app_->count("history-updated") > updates; }, 10s));
    ASSERT_TRUE(wait_idle());
    ASSERT_EQ(desk_.history().size(), history + 1);
    EXPECT_EQ(desk_.history().back().text, "Next.");
    EXPECT_EQ(desk_.delivered().back(), "Next.");
  }
};

enum class End { StopFailed, TooShort, Waiter, Cancel };

struct EndCase {
  const char* name;
  End end;
  bool main_shown_again;
  std::vector<std::string> events;  // from the press to the end, without "audio-level"
  std::vector<std::string> stored;
};

class TakeEndsTest : public EndTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  void end_the_take(FakeSession& session) {
    switch (GetParam().end) {
      case End::StopFailed:
        // The capture thread is stuck handing over a level: the stop gives up after its 5 s.
        ASSERT_TRUE(wait_until([&] { return recorder_->has_min_duration(); }, 5s));
        app_->hold_event("audio-level");
        ASSERT_TRUE(wait_until([&] { return app_->event_blocked(); }, 5s));
        on_ptt_release(*app_);
        ASSERT_TRUE(wait_until([&] { return !recorder_->is_recording(); }, 10s));
        app_->release_events();
        ASSERT_TRUE(
            wait_until([&] { return logged("Failed to stop recording: Timeout waiting for audio data"); }, 10s));
        break;
      case End::TooShort:
        ASSERT_TRUE(wait_until([&] { return recorder_->has_min_duration(); }, 5s));
        on_ptt_release(*app_);
        ASSERT_TRUE(wait_until([&] { return logged("discarding"); }, 5s));
        break;
      case End::Waiter:
        on_ptt_release(*app_);
        ASSERT_TRUE(session.wait_audio_end(5s));
        session.finish(std::string("Spoken."));
        ASSERT_TRUE(wait_history_updated(1));
        break;
      case End::Cancel:
        on_escape_shortcut(*app_, true);
        ASSERT_TRUE(wait_until([&] { return logged("Cancelling recording..."); }, 5s));
        break;
    }
  }
};

TEST_P(TakeEndsTest, NothingOfTheTakeIsShownDeliveredOrStoredAfterItsEnd) {
  const auto& c = GetParam();
  if (c.end == End::TooShort) host_->set_input(input_of_buffers(12));  // 12288 samples < 13230
  if (c.end == End::StopFailed) host_->set_input(live_input());
  auto session = press_and_record(0);
  ASSERT_TRUE(session);
  end_the_take(*session);
  ASSERT_TRUE(wait_idle());

  EXPECT_FALSE(desk_.windows().contains("overlay"));
  EXPECT_EQ(desk_.windows().at("main"), c.main_shown_again);
  EXPECT_FALSE(desk_.registered_shortcuts().contains("Escape"));
  EXPECT_EQ(names_from(app_->events(), 0), c.events);
  const auto events_at_end = app_->events().size();
  const auto delivered_at_end = desk_.delivered();

  // The session goes on talking after the end of its take.
  session->interim("late partial");
  session->final_text("Late.");
  session->finish(std::string("Late."));
  ASSERT_TRUE(wait_for_detached_threads(10s));
  EXPECT_EQ(names_from(app_->events(), events_at_end), std::vector<std::string>{});
  EXPECT_EQ(desk_.delivered(), delivered_at_end);
  std::vector<std::string> stored;
  for (const auto& row : desk_.history()) stored.push_back(row.text);
  EXPECT_EQ(stored, c.stored);
  EXPECT_TRUE(logged(c.end == End::Cancel ? "ASR final of cancelled take 1 dropped: Late."
                                          : "ASR final of ended take 1 dropped: Late."));
  EXPECT_FALSE(logged("ASR on_final callback: Late."));

  host_->set_input(input_of_buffers(20));
  next_take_works(1);
  // The next take's overlay showed none of the late partial text.
  for (const auto& [name, payload] : app_->events()) {
    if (name == "asr-interim") {
      EXPECT_NE(payload, "\"late partial\"");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    FourEnds, TakeEndsTest,
    ::testing::Values(EndCase{"stop_failed", End::StopFailed, false, {"transcribing"}, {}},
                      EndCase{"too_short", End::TooShort, false, {"transcribing", "recording-too-short"}, {}},
                      EndCase{"waiter", End::Waiter, true, {"transcribing", "history-updated"}, {"Spoken."}},
                      EndCase{"cancel", End::Cancel, true, {}, {}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A cancelled polishing take whose session finishes while the next take waits: its result is
// dropped, and the next take gets its own.
TEST_F(EndTest, ResultOfAnEarlierTakeDoesNotReachTheWaitingTake) {
  auto first = press_and_record(0);
  on_escape_shortcut(*app_, true);
  ASSERT_TRUE(wait_idle());
  auto second = press_and_record(1);
  on_ptt_release(*app_);
  ASSERT_TRUE(second->wait_audio_end(5s));
  ASSERT_TRUE(wait_until([&] { return logged("Waiting for streaming transcription to complete..."); }, 5s));
  first->finish(std::string("old words"));
  EXPECT_TRUE(wait_until([&] { return logged("Streaming result of ended take 1 dropped"); }, 5s));
  EXPECT_EQ(app_->count("history-updated"), 0);  // the waiting take was not woken by it
  second->finish(std::string("second words"));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"second words"}));
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "second words");
}

// A microphone that is slow to open (3 s): the key is let go while the device still opens, as after
// a half-second hold. The take ends when the release gives up, and the device, once open, records
// nothing.
TEST_F(EndTest, TakeWhoseDeviceOpensAfterTheReleaseGaveUpEndsAndRecordsNothing) {
  auto slow = input_of_buffers(20);
  slow.open_delay = 3s;
  host_->set_input(slow);
  on_ptt_press(*app_);
  auto session = desk_.wait_session(0);
  ASSERT_TRUE(session);
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, 5s));
  ASSERT_TRUE(wait_until([&] { return recorder_->capture_running(); }, 5s));
  on_ptt_release(*app_);
  ASSERT_TRUE(wait_until([&] { return logged("PTT release: recording never started, discarding"); }, 5s));
  ASSERT_TRUE(wait_until([&] { return !state_->RECORDING_IN_PROGRESS.load(); }, 5s));
  // The end's window work is posted to the main thread; it follows the flag.
  EXPECT_TRUE(wait_until([&] { return !desk_.windows().contains("overlay"); }, 5s));
  EXPECT_TRUE(wait_until([&] { return !desk_.registered_shortcuts().contains("Escape"); }, 5s));
  EXPECT_TRUE(wait_until([&] { return desk_.windows().at("main"); }, 5s));

  // The device opens: nothing is recorded and the session's audio ends without a byte.
  ASSERT_TRUE(wait_until([&] { return !recorder_->capture_running(); }, 10s));
  EXPECT_EQ(host_->streams_built(), 1u);
  EXPECT_EQ(host_->streams_alive(), 0u);
  EXPECT_FALSE(recorder_->is_recording());
  ASSERT_TRUE(session->wait_audio_end(5s));
  EXPECT_EQ(session->pcm_bytes(), 0u);
  session->final_text("Ghost.");
  session->finish(std::string("Ghost."));
  ASSERT_TRUE(wait_for_detached_threads(10s));
  EXPECT_TRUE(desk_.delivered().empty());
  EXPECT_TRUE(desk_.history().empty());

  host_->set_input(input_of_buffers(20));
  next_take_works(1);
}

struct NoMicrophoneCase {
  const char* name;
  platform::fake::FakeDeviceScript script;
  const char* error;
};

platform::fake::FakeDeviceScript no_device() {
  platform::fake::FakeDeviceScript s;
  s.present = false;
  return s;
}

platform::fake::FakeDeviceScript unsupported_format() {
  platform::fake::FakeDeviceScript s;
  s.config = platform::StreamConfig{48000, 1, platform::SampleFormat::F64};
  return s;
}

class NoMicrophoneTest : public EndTest, public ::testing::WithParamInterface<NoMicrophoneCase> {};

TEST_P(NoMicrophoneTest, TakeEndsAsFailedAtOnceWithTheRecordersErrorAndDeliversNothing) {
  host_->set_input(GetParam().script);
  on_ptt_press(*app_);
  auto session = desk_.wait_session(0);
  ASSERT_TRUE(session);
  // Without a release: the failure ends the take.
  ASSERT_TRUE(wait_until([&] { return app_->count("transcription-error") == 1; }, 5s));
  ASSERT_TRUE(wait_until([&] { return !state_->RECORDING_IN_PROGRESS.load(); }, 5s));
  const auto events = app_->events();
  EXPECT_NE(std::find(events.begin(), events.end(),
                      std::pair<std::string, std::string>{"transcription-error", json_string(GetParam().error)}),
            events.end());
  EXPECT_TRUE(logged(std::string("Recording failed: ") + GetParam().error));
  ASSERT_TRUE(wait_until([&] { return !desk_.windows().contains("overlay"); }, 5s));
  EXPECT_EQ(desk_.windows().at("main"), true);  // where the error is shown
  ASSERT_TRUE(wait_for_detached_threads(5s));
  EXPECT_FALSE(desk_.registered_shortcuts().contains("Escape"));
  ASSERT_TRUE(session->wait_audio_end(5s));

  on_ptt_release(*app_);
  session->interim("nothing");
  session->final_text("Nothing.");
  session->finish(std::string("Nothing."));
  ASSERT_TRUE(wait_for_detached_threads(10s));
  EXPECT_TRUE(desk_.delivered().empty());
  EXPECT_TRUE(desk_.history().empty());
  EXPECT_EQ(app_->count("asr-interim"), 0);
  EXPECT_EQ(app_->count("transcription-error"), 1);

  // The microphone is back: the next take works.
  host_->set_input(input_of_buffers(20));
  next_take_works(1);
}

INSTANTIATE_TEST_SUITE_P(Failures, NoMicrophoneTest,
                         ::testing::Values(NoMicrophoneCase{"no_device", no_device(), "No input device available"},
                                           NoMicrophoneCase{"unsupported_format", unsupported_format(),
                                                            "Unsupported sample format"}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A take without finals leaves its fallback paste pending for 2 s; the next take starts meanwhile.
// Each paste gives back the clipboard its own take saved.
TEST_F(EndTest, LateFallbackPasteOfOneTakeDuringTheNextRestoresEachTakesOwnClipboard) {
  change_settings([](auto& s) { s.direct_typing = false; });
  auto first = press_and_record(0);
  on_ptt_release(*app_);
  ASSERT_TRUE(first->wait_audio_end(5s));
  first->finish(std::string("first"));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_until([&] { return !state_->RECORDING_IN_PROGRESS.load(); }, 5s));
  ASSERT_TRUE(desk_.journal().empty());  // the fallback still waits for a final

  auto second = press_and_record(1);
  second->final_text("Second.");
  ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == 2; }, 10s));
  on_ptt_release(*app_);
  ASSERT_TRUE(second->wait_audio_end(5s));
  second->finish(std::string("Second."));
  ASSERT_TRUE(wait_history_updated(2));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.journal(), (std::vector<std::string>{"write:first", "paste:first", "restore", "write:Second.",
                                                       "paste:Second.", "restore"}));
  EXPECT_EQ(desk_.clipboard(), "user clipboard");
  EXPECT_TRUE(logged("Paste (official fallback) done: first"));
  EXPECT_TRUE(logged("Paste (official fallback) skipped: on_final already pasted"));
}

// A take that starts while an earlier take's paste still has its text on the clipboard saves the
// user's clipboard, not that text: after both takes the user's content is back.
TEST_F(EndTest, TakeStartingDuringAPasteOfTheLastTakeSavesTheUsersClipboard) {
  change_settings([](auto& s) { s.direct_typing = false; });
  desk_.hold_pastes();
  auto first = press_and_record(0);
  first->final_text("First.");
  ASSERT_TRUE(wait_until([&] { return desk_.paste_waiting(); }, 5s));
  on_ptt_release(*app_);
  ASSERT_TRUE(first->wait_audio_end(5s));
  first->finish(std::string("First."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_until([&] { return !state_->RECORDING_IN_PROGRESS.load(); }, 5s));
  ASSERT_EQ(desk_.clipboard(), "First.");  // the paste of the first take is still under way

  auto second = press_and_record(1);
  desk_.release_pastes();
  second->final_text("Second.");
  ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == 2; }, 10s));
  on_ptt_release(*app_);
  ASSERT_TRUE(second->wait_audio_end(5s));
  second->finish(std::string("Second."));
  ASSERT_TRUE(wait_history_updated(2));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"First.", "Second."}));
  EXPECT_EQ(desk_.clipboard(), "user clipboard");
}

// The end of a take does not hold a runtime thread while the main thread is busy (typing a long
// text): both runtime threads stay free and the window steps follow once the main thread is back.
TEST_F(EndTest, EndOfATakeDoesNotWaitForABusyMainThread) {
  auto session = press_and_record(0);
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  const auto release_main = app_->block_main_thread();
  session->finish(std::string(""));  // an empty result: the waiter ends the take at once
  ASSERT_TRUE(wait_until([&] { return logged("Transcription: empty result"); }, 5s));
  // Both runtime threads must run a task at the same time.
  auto both = std::make_shared<std::latch>(2);
  auto done = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < 2; ++i) {
    boost::asio::post(app_->runtime(), [both, done] {
      both->arrive_and_wait();
      done->fetch_add(1);
    });
  }
  const bool free = wait_until([&] { return done->load() == 2; }, 5s);
  EXPECT_TRUE(free) << "a runtime thread waits for the main thread";
  EXPECT_EQ(app_->count("history-updated"), 0);  // posted behind the busy main thread
  release_main();
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_FALSE(desk_.windows().contains("overlay"));
  EXPECT_EQ(desk_.windows().at("main"), true);
}

// The recording shortcut's release that comes before a slow start is done is handed to the
// shortcut's release path, which logs no line of the native key.
TEST_F(EndTest, ShortcutReleaseBeforeASlowStartIsHandedOverOnTheShortcutPath) {
  change_settings([](auto& s) { s.shortcut = "Ctrl+Alt+R"; });
  register_shortcut(*app_, settings::get_settings());
  desk_.start_delay = 2500ms;  // longer than the release thread's 2 s wait
  ASSERT_TRUE(desk_.press("Ctrl+Alt+R", true));
  ASSERT_TRUE(desk_.press("Ctrl+Alt+R", false));
  auto session = desk_.wait_session(0);
  ASSERT_TRUE(session);
  ASSERT_TRUE(wait_until([&] { return logged("came before its start finished, ending it now"); }, 10s));
  ASSERT_TRUE(session->wait_audio_end(10s));
  session->finish(std::string("slow start"));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "slow start");
  EXPECT_TRUE(logged("Shortcut released: stop recording"));
  EXPECT_FALSE(logged("PTT release"));
}

// Quitting while a take records: the take is cancelled, its threads end within the bound, and
// nothing of it is delivered; no press starts a take any more.
TEST_F(EndTest, QuitDuringATakeCancelsItAndRefusesFurtherPresses) {
  auto session = press_and_record(0);
  session->final_text("Before quit.");
  ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == 1; }, 5s));
  EXPECT_TRUE(end_takes_for_quit(*app_));
  EXPECT_TRUE(logged("Quit during take 1: cancelled"));
  EXPECT_FALSE(recorder_->capture_running());
  EXPECT_FALSE(state_->RECORDING_IN_PROGRESS);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->final_text("After quit.");
  session->finish(std::string("Before quit. After quit."));
  on_ptt_press(*app_);
  ASSERT_TRUE(wait_for_detached_threads(5s));
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Before quit."}));
  EXPECT_TRUE(desk_.history().empty());
  EXPECT_EQ(desk_.sessions().size(), 1u);
}

// A quit that meets a take still starting (here in a slow look at the screens) stops the start at
// its next step: no overlay, no session, no recorder; the quit is quiet well inside its bound
// instead of waiting it out for a start that goes on.
TEST_F(EndTest, QuitDuringAStartStopsItBeforeTheOverlayTheSessionAndTheRecorder) {
  desk_.start_delay = 1500ms;
  on_ptt_press(*app_);
  ASSERT_TRUE(wait_until([&] { return state_->current() != nullptr; }, 5s));
  auto quit = std::make_shared<std::promise<bool>>();
  auto quiet = quit->get_future();
  app_->post_to_main([this, quit] { quit->set_value(end_takes_for_quit(*app_)); });
  ASSERT_EQ(quiet.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(quiet.get());
  ASSERT_TRUE(wait_for_detached_threads(5s));
  EXPECT_TRUE(logged("Quit during take 1: cancelled"));
  EXPECT_TRUE(logged("Start of take 1 stopped: quitting"));
  EXPECT_FALSE(logged("Recording started"));
  EXPECT_TRUE(desk_.overlays().empty());
  EXPECT_TRUE(desk_.sessions().empty());
  EXPECT_FALSE(recorder_->capture_running());
  EXPECT_FALSE(state_->RECORDING_IN_PROGRESS);
  EXPECT_TRUE(desk_.registered_shortcuts().empty());
}

// A copy the user makes around a paste is never overwritten by the take's backup: one made after
// the press and before the paste's write is read again and is what goes back; one made while our text
// is on the clipboard stays (and is what the paste pastes). A clipboard manager that only takes our
// text over does not count as a copy: the user's clipboard still goes back.
TEST_F(EndTest, TheUsersNewestCopyAroundAPasteIsWhatTheClipboardHoldsAfterIt) {
  struct Case {
    const char* name;
    const char* copied_after_press;   // before the final text (nullptr: none)
    const char* copied_during_paste;  // while the paste waits to send Ctrl+V
    bool manager_during_paste;
    const char* pasted;
    const char* clipboard_after;
    int restores;
  } const cases[] = {
      {"nothing copied", nullptr, nullptr, false, "Text.", "user clipboard", 1},
      {"copy after the press", "copied after the press", nullptr, false, "Text.", "copied after the press", 1},
      {"copy during the paste", nullptr, "copied during the paste", false, "copied during the paste",
       "copied during the paste", 0},
      {"manager during the paste", nullptr, nullptr, true, "Text.", "user clipboard", 1},
  };
  change_settings([](auto& s) { s.direct_typing = false; });
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    desk_.user_copies("user clipboard");
    const int restores = desk_.restores();
    const auto delivered = desk_.delivered().size();
    desk_.hold_pastes();
    auto session = press_and_record(i);
    if (c.copied_after_press) desk_.user_copies(c.copied_after_press);
    session->final_text("Text.");
    ASSERT_TRUE(wait_until([&] { return desk_.paste_waiting(); }, 5s));
    if (c.copied_during_paste) desk_.user_copies(c.copied_during_paste);
    if (c.manager_during_paste) desk_.manager_takes_over();
    desk_.release_pastes();
    ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == delivered + 1; }, 10s));
    on_ptt_release(*app_);
    ASSERT_TRUE(session->wait_audio_end(5s));
    session->finish(std::string("Text."));
    ASSERT_TRUE(wait_history_updated(static_cast<int>(i + 1)));
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(desk_.delivered().back(), c.pasted);
    EXPECT_EQ(desk_.clipboard(), c.clipboard_after);
    EXPECT_EQ(desk_.restores() - restores, c.restores);
  }
}

// Quitting on the main thread while a paste has our text on the clipboard: the quit keeps serving
// the main thread, so the paste gives the user's clipboard back and ends well within the bound
// instead of waiting for a main thread that never comes; the text is not pasted any more.
class QuitDuringPasteTest : public EndTest {
 protected:
  // Room for the quit to come between the clipboard write and Ctrl+V, well inside the quit's bound.
  TakeTimings timings() const override {
    TakeTimings t;
    t.clipboard_settle = 1s;
    return t;
  }
};

TEST_F(QuitDuringPasteTest, QuitOnTheMainThreadDuringAPasteGivesTheUsersClipboardBack) {
  change_settings([](auto& s) { s.direct_typing = false; });
  auto session = press_and_record(0);
  session->final_text("Before quit.");
  ASSERT_TRUE(wait_until([&] { return desk_.clipboard() == "Before quit."; }, 5s));
  auto quit = std::make_shared<std::promise<bool>>();
  auto quiet = quit->get_future();
  app_->post_to_main([this, quit] { quit->set_value(end_takes_for_quit(*app_)); });
  ASSERT_EQ(quiet.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(quiet.get());
  EXPECT_FALSE(logged("Quit: take threads still running"));
  EXPECT_EQ(desk_.clipboard(), "user clipboard");
  EXPECT_EQ(desk_.journal(), (std::vector<std::string>{"write:Before quit.", "restore"}));
  EXPECT_TRUE(desk_.delivered().empty());
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Before quit."));
  ASSERT_TRUE(wait_for_detached_threads(5s));
}

// A quit that comes while a paste waits for the application's reads does not cut that wait short: an
// application that fetches 800 ms after Ctrl+V still gets the dictated text, not the user's old
// content, and the user's clipboard is back before the quit is over. Without a fetch at all the wait
// still ends at its deadline, inside the quit's own limit.
class QuitDuringFetchWaitTest : public EndTest {
 protected:
  // A take pasting "Fetched late." into an application that fetches 800 ms after Ctrl+V (or never),
  // quit while the paste waits; what the application received.
  std::vector<std::string> quit_while_the_paste_waits(bool ignores) {
    change_settings([](auto& s) { s.direct_typing = false; });
    desk_.app_ignores_ctrl_v = ignores;
    desk_.app_fetch_delay = 800ms;
    auto session = press_and_record(0);
    session->final_text("Fetched late.");
    EXPECT_TRUE(wait_until([&] { return desk_.fetch_waiting(); }, 5s));
    auto quit = std::make_shared<std::promise<bool>>();
    auto quiet = quit->get_future();
    app_->post_to_main([this, quit] { quit->set_value(end_takes_for_quit(*app_)); });
    EXPECT_EQ(quiet.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(quiet.get());
    EXPECT_FALSE(logged("Quit: take threads still running"));
    EXPECT_EQ(desk_.clipboard(), "user clipboard");
    EXPECT_TRUE(session->wait_audio_end(5s));
    session->finish(std::string("Fetched late."));
    EXPECT_TRUE(wait_for_detached_threads(5s));
    return desk_.delivered();
  }
};

TEST_F(QuitDuringFetchWaitTest, ApplicationFetchingAfterTheQuitStillGetsTheDictatedText) {
  EXPECT_EQ(quit_while_the_paste_waits(false), (std::vector<std::string>{"Fetched late."}));
  EXPECT_EQ(desk_.journal(), (std::vector<std::string>{"write:Fetched late.", "paste:Fetched late.", "restore"}));
}

TEST_F(QuitDuringFetchWaitTest, ApplicationNeverFetchingGetsTheUsersClipboardBackAtTheDeadline) {
  EXPECT_TRUE(quit_while_the_paste_waits(true).empty());
  EXPECT_TRUE(logged("Pasted text of take 1 not fetched within 2000 ms; clipboard given back"));
}

// Without a fetch the user's clipboard still goes back once the deadline has passed.
class FetchDeadlineTest : public EndTest {
 protected:
  TakeTimings timings() const override {
    TakeTimings t;
    t.paste_fetch_deadline = 300ms;
    return t;
  }
};

TEST_F(FetchDeadlineTest, UnfetchedPasteGivesTheUsersClipboardBackAfterTheDeadline) {
  change_settings([](auto& s) { s.direct_typing = false; });
  desk_.app_ignores_ctrl_v = true;
  auto session = press_and_record(0);
  session->final_text("Never fetched.");
  ASSERT_TRUE(wait_until([&] { return desk_.restores() == 1; }, 10s));
  EXPECT_EQ(desk_.clipboard(), "user clipboard");
  EXPECT_TRUE(logged("Pasted text of take 1 not fetched within 300 ms; clipboard given back"));
  ASSERT_TRUE(wait_until([&] { return recorder_->has_min_duration(); }, 5s));
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Never fetched."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.restores(), 1);
}

}  // namespace
}  // namespace velloquent::dictation::harness
