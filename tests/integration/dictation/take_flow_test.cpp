// Whole takes through the press, release and cancel paths on doubles: what reaches the application in
// front, the history, the windows and the events.
#include <gtest/gtest.h>

#include <thread>

#include "dictation/delivery.h"
#include "dictation/shortcuts.h"
#include "take_fixture.h"

namespace velloquent::dictation::harness {
namespace {

using velloquent::testing::wait_until;

// The fixture's input is 20 buffers of 1024 samples at 48000 Hz, and the desk starts with "main"
// visible. The take hides that window, places one overlay on the single 1440 x 900 frame the
// screens double returns, and keeps Escape registered until the take ends.
TEST_F(TakeTest, FinalsDuringTheTakeAreTypedInOrderAndTheResultIsStoredOnce) {
  auto session = press_and_record(0);
  EXPECT_EQ(desk_.windows().at("main"), false);  // hidden for the take
  ASSERT_EQ(desk_.overlays().size(), 1u);
  EXPECT_EQ(desk_.overlays()[0].x, 560);  // 1440 x 900 screen, no saved position
  EXPECT_EQ(desk_.overlays()[0].y, 772);
  EXPECT_TRUE(desk_.registered_shortcuts().contains("Escape"));
  EXPECT_EQ(session->request().token, "test-token");
  EXPECT_EQ(session->request().language, std::nullopt);  // "auto"

  // One interim and two finals. Each final is delivered as it arrives, so the wait below counts
  // two deliveries before the release.
  session->interim("Hel");
  session->final_text("Hello. ");
  session->final_text("World.");
  ASSERT_TRUE(wait_until([&] { return desk_.delivered().size() == 2; }, 5s));
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  EXPECT_GT(session->pcm_bytes(), 0u);
  // The result repeats the finals' text, so the fallback at the end must not deliver it again; the
  // log checked below shows that skip.
  session->finish(std::string("Hello. World."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());

  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Hello. ", "World."}));
  const auto history = desk_.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "Hello. World.");
  EXPECT_EQ(history[0].model, "official-asr");
  // 20 buffers x 1024 = 20480 samples at 48000 Hz, and 20480000 / 48000 = 426 ms in integer
  // division.
  EXPECT_EQ(history[0].duration_ms, std::optional<std::int64_t>(20480 * 1000 / 48000));
  EXPECT_TRUE(logged("Paste (official fallback) skipped: on_final already pasted"));
  EXPECT_FALSE(desk_.windows().contains("overlay"));
  EXPECT_EQ(desk_.windows().at("main"), true);  // shown again: it was visible
  EXPECT_FALSE(desk_.registered_shortcuts().contains("Escape"));
  EXPECT_EQ(app_->count("asr-interim"), 1);
  EXPECT_EQ(app_->count("asr-final"), 2);
  EXPECT_EQ(app_->count("transcribing"), 1);
  // activate_app was called twice across the take, each time with the remembered frontmost pid.
  EXPECT_EQ(desk_.activated(), (std::vector<std::int32_t>{4242, 4242}));
}

// With no final during the take, nothing is delivered until the result arrives. The default typing
// road then types the result whole, as its log line names.
TEST_F(TakeTest, ResultWithoutFinalsIsPastedByTheFallback) {
  auto session = press_and_record(0);
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("hello"));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"hello"}));
  EXPECT_TRUE(logged("Direct typing (fallback) done: hello"));
  ASSERT_EQ(desk_.history().size(), 1u);
}

// With direct typing off, each final takes the clipboard road. The journal's order shows that no
// final's write falls between another final's paste and restore.
TEST_F(TakeTest, ClipboardPastesDeliverEachFinalOnceWithoutInterleavingAndRestoreTheUserClipboard) {
  change_settings([](auto& s) { s.direct_typing = false; });
  auto session = press_and_record(0);
  session->final_text("One. ");
  session->final_text("Two. ");
  session->final_text("Three.");
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("One. Two. Three."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"One. ", "Two. ", "Three."}));
  // Every paste gives the user's clipboard back: the take keeps its backup to its end.
  EXPECT_EQ(desk_.journal(), (std::vector<std::string>{"write:One. ", "paste:One. ", "restore", "write:Two. ",
                                                       "paste:Two. ", "restore", "write:Three.", "paste:Three.",
                                                       "restore"}));
  EXPECT_EQ(desk_.restores(), 3);
  // Each restore writes back the snapshot taken when its read began, so the user's content ends in
  // place.
  EXPECT_EQ(desk_.clipboard(), "user clipboard");
}

// A typing take with an input method on the desktop: typed as without it when no engine is on (or
// its framework did not answer), typed between a hold of ibus' engine and its give-back, and pasted
// (the user's clipboard given back) when the engine is fcitx5's, when ibus has no layout engine to
// hold it off with, or when the hold fails. Each case's log names its road.
TEST_F(TakeTest, TypingTakeWithAnInputMethodOnTakesTheRoadItsFrameworkAllows) {
  using platform::FrameworkState;
  using platform::InputFramework;
  // FrameworkState is filled in field order. Going by the expected log, libpinyin is the ibus
  // engine that gets held off and xkb:us::eng is the engine used while typing.
  const FrameworkState pinyin{InputFramework::Ibus, true, "", true, "libpinyin", "xkb:us::eng"};
  const FrameworkState fcitx_pinyin{InputFramework::Fcitx5, true, "", true, "pinyin", ""};
  struct Case {
    const char* what;
    platform::InputMethodProbe probe;
    std::optional<std::string> hold_failure;
    std::vector<std::string> journal;
    const char* log_line;
  };
  // These are the two journal shapes: a single typed entry, or the clipboard's write, paste and
  // restore.
  const std::vector<std::string> typed{"type:Hello world."};
  const std::vector<std::string> pasted{"write:Hello world.", "paste:Hello world.", "restore"};
  const Case cases[] = {
      {"none running", {}, std::nullopt, typed, "Direct typing done: Hello world."},
      {"ibus on a layout engine",
       {{FrameworkState{InputFramework::Ibus, true, "", false, "xkb:us::eng", ""}}},
       std::nullopt,
       typed,
       "Direct typing done: Hello world."},
      {"ibus not answering",
       {{FrameworkState{InputFramework::Ibus, false, "its bus did not answer within 250 ms", false, "", ""}}},
       std::nullopt,
       typed,
       "Input method not answering (ibus: its bus did not answer within 250 ms): take"},
      {"ibus on",
       {{pinyin}},
       std::nullopt,
       {"hold:libpinyin", "type:Hello world.", "give back"},
       "with ibus's engine libpinyin held off (xkb:us::eng while typing)"},
      {"ibus hold fails",
       {{pinyin}},
       "setting the global engine xkb:us::eng failed",
       pasted,
       "pasted because holding ibus's engine libpinyin off failed: setting the global engine"},
      {"fcitx5 on",
       {{fcitx_pinyin}},
       std::nullopt,
       pasted,
       "pasted because fcitx5's engine pinyin is on and does not stay off while keys are typed"},
      {"both on", {{pinyin, fcitx_pinyin}}, std::nullopt, pasted, "pasted because fcitx5's engine pinyin is on"},
  };
  // Each case is its own take on one fixture, so the take count is both its session index and the
  // history-updated count to wait for.
  std::size_t take = 0;
  for (const auto& c : cases) {
    desk_.set_input_methods(c.probe, c.hold_failure);
    // The journal keeps growing across cases; this offset lets the check compare only this take's
    // entries.
    const auto before = desk_.journal().size();
    auto session = press_and_record(take);
    session->final_text("Hello world.");
    // This waits for the case's whole journal before the release, so the final's delivery, and any
    // hold and give-back around it, has finished first.
    ASSERT_TRUE(wait_until([&] { return desk_.journal().size() >= before + c.journal.size(); }, 5s)) << c.what;
    on_ptt_release(*app_);
    ASSERT_TRUE(session->wait_audio_end(5s));
    session->finish(std::string("Hello world."));
    ASSERT_TRUE(wait_history_updated(static_cast<int>(++take))) << c.what;
    ASSERT_TRUE(wait_idle()) << c.what;
    const auto journal = desk_.journal();
    EXPECT_EQ(std::vector<std::string>(journal.begin() + static_cast<std::ptrdiff_t>(before), journal.end()), c.journal)
        << c.what;
    EXPECT_TRUE(logged(c.log_line)) << c.what;
  }
  // Each paste road restored the saved copy, so after all seven takes the user's clipboard is
  // back.
  EXPECT_EQ(desk_.clipboard(), "user clipboard");
}

TEST_F(TakeTest, PolishModeStoresThePolishModel) {
  change_settings([](auto& s) {
    s.polish_mode = true;
    s.language = "";
  });
  auto session = press_and_record(0);
  EXPECT_TRUE(session->request().polish_mode);
  // An empty language is sent as an empty string, unlike the default, which the first test shows
  // arriving as no language at all.
  EXPECT_EQ(session->request().language, std::optional<std::string>(""));
  session->final_text("Polished.");
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Polished."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].model, "official-polish");
}

// Takes on either side of the shortest one kept, 13230 samples (about 0.3 s at 44100 Hz): one sample
// fewer is dropped, and the main window stays hidden; the shortest one kept is transcribed and stored.
struct LengthCase {
  const char* name;
  std::size_t samples;
  // Whether the take should end as too short instead of being transcribed.
  bool dropped;
};

// Lets gtest print a case by its name and sample count in failure messages.
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name << " (" << c.samples << " samples)"; }

class TakeLengthTest : public TakeTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(TakeLengthTest, OneSampleBelowTheShortestKeptTakeIsDropped) {
  const auto& c = GetParam();
  platform::fake::FakeDeviceScript script;
  // This replaces the fixture's 48000 Hz input with one mono buffer at 44100 Hz holding exactly
  // the case's sample count.
  script.config = platform::StreamConfig{44100, 1, platform::SampleFormat::F32};
  script.input_buffers.emplace_back(std::vector<float>(c.samples, 0.01f));
  host_->set_input(script);
  auto session = press_and_record(0);
  ASSERT_TRUE(wait_until([&] { return recorder_->has_min_duration(); }, 5s));
  on_ptt_release(*app_);
  // Either log line shows which road the release took: the discard of a short take, or the call
  // that transcribes it.
  ASSERT_TRUE(wait_until([&] { return logged("discarding") || logged("Calling official API with model="); }, 5s));
  EXPECT_TRUE(logged("Got " + std::to_string(c.samples) + " samples at 44100Hz"));
  ASSERT_EQ(logged("Recording too short"), c.dropped);
  if (c.dropped) {
    ASSERT_TRUE(wait_idle());
    // 13229 samples at 44100 Hz is 299.97 ms, which the log shows as ~299ms.
    EXPECT_TRUE(logged("Recording too short (13229 samples, ~299ms), discarding"));
    EXPECT_EQ(app_->count("recording-too-short"), 1);
    EXPECT_EQ(app_->count("history-updated"), 0);
    EXPECT_FALSE(desk_.windows().contains("overlay"));
    // The fixture added "main" visible and the take hid it; a dropped take leaves it hidden.
    EXPECT_EQ(desk_.windows().at("main"), false);
    // A result that arrives after the drop must not be stored.
    session->finish(std::string("late"));
    EXPECT_TRUE(desk_.history().empty());
    return;
  }
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Kept."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_EQ(app_->count("recording-too-short"), 0);
  const auto history = desk_.history();
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0].text, "Kept.");
  // 13230 * 1000 / 44100 = 300 ms exactly.
  EXPECT_EQ(history[0].duration_ms, std::optional<std::int64_t>(300));
  EXPECT_EQ(desk_.windows().at("main"), true);
}

// Each case's name becomes its test's suffix.
INSTANTIATE_TEST_SUITE_P(AroundTheShortestKeptTake, TakeLengthTest,
                         ::testing::Values(LengthCase{"one_sample_short", 13229, true},
                                           LengthCase{"shortest_kept", 13230, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(TakeTest, SessionErrorIsReportedAndTheNextTakeWorks) {
  auto session = press_and_record(0);
  session->finish(std::unexpected(std::string("Failed on start")));  // ends before the release
  on_ptt_release(*app_);
  // A failed session still ends the take with one history-updated event, while nothing is stored.
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  const auto events = app_->events();
  // The error reaches the window as a JSON string, hence the quotes inside the payload.
  EXPECT_NE(std::find(events.begin(), events.end(), std::pair<std::string, std::string>{"transcription-error", "\"Failed on start\""}),
            events.end());
  EXPECT_TRUE(desk_.history().empty());

  // The permit that session left behind belongs to the take before: not this take's answer.
  auto second = press_and_record(1);
  on_ptt_release(*app_);
  ASSERT_TRUE(second->wait_audio_end(5s));
  second->finish(std::string("again"));
  // This is the second history-updated overall. Only its text is stored, since the first take
  // stored nothing.
  ASSERT_TRUE(wait_history_updated(2));
  ASSERT_TRUE(wait_idle());
  ASSERT_EQ(desk_.history().size(), 1u);
  EXPECT_EQ(desk_.history()[0].text, "again");
}

TEST_F(TakeTest, EmptyResultStoresNothingButEndsTheTake) {
  auto session = press_and_record(0);
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string(""));
  // An empty result still emits history-updated, so waiting for it marks the take's end even
  // though nothing is stored or delivered.
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(desk_.history().empty());
  EXPECT_TRUE(desk_.delivered().empty());
  EXPECT_TRUE(logged("Transcription: empty result (no speech detected or too short)"));
}

TEST_F(TakeTest, OverlayThatFailsToBuildLeavesTheTakeGoingWithoutOverlayEvents) {
  // build_overlay answers "refused", and the take goes on without an overlay window.
  desk_.fail_overlay = true;
  auto session = press_and_record(0);
  EXPECT_TRUE(logged("Failed to create overlay: refused"));
  session->interim("x");
  session->final_text("Text.");
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Text."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  // Without an overlay, no interim or final events are emitted, yet the final is still delivered.
  EXPECT_EQ(app_->count("asr-interim"), 0);
  EXPECT_EQ(app_->count("asr-final"), 0);
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Text."}));
}

TEST_F(TakeTest, NoFrontmostApplicationWarnsAndStillDelivers) {
  // Neither a frontmost pid nor a front window is remembered, so focus cannot be given back; the
  // text goes to whatever is in front.
  desk_.frontmost = std::nullopt;
  desk_.front_window = std::nullopt;
  auto session = press_and_record(0);
  session->final_text("Hi.");
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Hi."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(logged("No frontmost application found"));
  EXPECT_TRUE(logged("No previous frontmost app PID saved, cannot restore focus"));
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Hi."}));
}

// A window in front whose application names no process id (Tk's): the take remembers the window, and
// both the instant paste of a final text and the fallback paste of a take without one bring it back,
// even though an earlier take's process id is still remembered.
TEST_F(TakeTest, FrontWindowWithoutAProcessIsWhatTheFocusGoesBackTo) {
  struct Case {
    const char* name;
    bool final_text;  // the session hands over a final text (instant paste) or only its result (fallback)
  };
  // Each case runs two takes. The first remembers pid 4242; the second finds no frontmost pid but
  // does find the front window 0x400001.
  for (const Case c : {Case{"instant paste", true}, Case{"fallback paste", false}}) {
    SCOPED_TRACE(c.name);
    const auto before = desk_.history().size();
    desk_.frontmost = 4242;
    // The cases share one fixture, so the next session's index is the count of sessions so far.
    auto first = press_and_record(desk_.sessions().size());
    on_ptt_release(*app_);
    ASSERT_TRUE(first->wait_audio_end(5s));
    first->finish(std::string("First."));
    ASSERT_TRUE(wait_history_updated(static_cast<int>(before) + 1));
    ASSERT_TRUE(wait_idle());

    desk_.frontmost = std::nullopt;
    // These counts are taken before the second take, so the checks see only what that take
    // activated.
    const auto pids = desk_.activated().size();
    const auto windows = desk_.activated_windows().size();
    auto session = press_and_record(desk_.sessions().size());
    if (c.final_text) session->final_text("Hi.");
    on_ptt_release(*app_);
    ASSERT_TRUE(session->wait_audio_end(5s));
    session->finish(std::string("Hi."));
    ASSERT_TRUE(wait_history_updated(static_cast<int>(before) + 2));
    ASSERT_TRUE(wait_idle());
    const auto activated = desk_.activated_windows();
    ASSERT_EQ(activated.size(), windows + 1);
    // The second take's remembered window got activated, not the pid left over from the first
    // take.
    EXPECT_EQ(activated.back(), 0x400001u);
    EXPECT_EQ(desk_.activated().size(), pids) << "the earlier take's application was brought forward";
    EXPECT_EQ(desk_.delivered().back(), "Hi.");
  }
  EXPECT_FALSE(logged("No frontmost application found"));
  EXPECT_FALSE(logged("cannot restore focus"));
}

// A remembered window that has gone since: the text goes to whatever is in front.
TEST_F(TakeTest, FrontWindowGoneBeforeThePasteWarnsAndStillDelivers) {
  desk_.frontmost = std::nullopt;
  // No window is live, so activate_window answers nullopt for the remembered front window.
  desk_.live_windows.clear();
  auto session = press_and_record(0);
  session->final_text("Hi.");
  on_ptt_release(*app_);
  ASSERT_TRUE(session->wait_audio_end(5s));
  session->finish(std::string("Hi."));
  ASSERT_TRUE(wait_history_updated(1));
  ASSERT_TRUE(wait_idle());
  EXPECT_TRUE(logged("Previous frontmost window (0x400001) no longer exists"));
  EXPECT_EQ(desk_.delivered(), (std::vector<std::string>{"Hi."}));
}

// An operation left unbound fails the start-up that places the services, not a take later.
TEST(ManageDictation, AnUnboundServiceFailsAtOnceWithItsName) {
  // A bare app and desk outside the fixture, with the stop-cue service removed before start-up.
  TestApp app;
  Desk desk;
  auto services = std::make_shared<Services>(desk.services(app));
  services->play_stop_cue = nullptr;
  const auto managed = manage_dictation(app, services);
  ASSERT_FALSE(managed.has_value());
  EXPECT_EQ(managed.error(), "Dictation services not bound: play_stop_cue");
  // On failure, neither the services nor the take state are placed in the app's managed state.
  EXPECT_EQ(app.state().get<Services>(), nullptr);
  EXPECT_EQ(app.state().get<TakeState>(), nullptr);
}

}  // namespace
}  // namespace velloquent::dictation::harness
