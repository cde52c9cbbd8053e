// Whole takes on the headless shell with the fake platform, through the real bindings of the
// dictation services: the native key monitor, the global-shortcut plug-in, typing and Ctrl+V on the
// fake keyboard, the fake pasteboard's backup and restore, the real sessions against the local
// service and the real history store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "audio/recorder.h"
#include "base/log.h"
#include "dictation/context.h"
#include "dictation/platform_binding.h"
#include "dictation/shortcuts.h"
#include "dictation/take_start.h"
#include "dictation/take_state.h"
#include "dictation/threads.h"
#include "doubles/log_capture.h"
#include "history/history.h"
#include "hotkey/hotkey.h"
#include "peer/service/test_peer.h"
#include "platform/fake/audio_fake.h"
#include "platform/fake/platform_fake.h"
#include "settings/settings.h"
#include "shell/headless/headless_app.h"
#include "support/process.h"

namespace velloquent::dictation {
namespace {

namespace peer = velloquent::testing::peer;
namespace vp = velloquent::platform;
using namespace std::chrono_literals;
using nlohmann::json;
using velloquent::testing::wait_until;

// Builds a SentenceEnd event whose result carries text as the final, as the peer sends it back to
// the client.
json sentence(const std::string& text) { return {{"event", "SentenceEnd"}, {"result", {{"result", text}}}}; }
const json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "t-1"}};
const json kCompleted = {{"event", "TranscriptionCompleted"}};
// A peer rule: when the client sends a request of this name, the peer runs the listed actions,
// here sending events back.
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}
// A peer rule that fires once the peer has received n audio frames.
json on_frames(int n, json actions) { return {{"when", {{"audio_frames", n}}}, {"do", std::move(actions)}}; }

// The peer acknowledges the start, sends the one final "Hello desk." as soon as the first audio
// frame arrives, and completes on stop, so each take yields exactly one final well before the key
// or shortcut is released.
const json kFinalOnFirstFrame = {{"rules",
                                  {on_request("StartTranscription", {{{"send", kStarted}}}),
                                   on_frames(1, {{{"send", sentence("Hello desk.")}}}),
                                   on_request("StopTranscription", {{{"send", kCompleted}}})}}};

class HeadlessTake : public ::testing::Test {
 protected:
  // HOME points at a temporary folder before anything reads settings or history, so each test
  // starts from default settings and an empty history store; every service is registered on the
  // app before manage_dictation binds the dictation services to them.
  void SetUp() override {
    ::setenv("HOME", home_.path().c_str(), 1);
    // Application 777 is frontmost and the only one running; the take must hand focus back to it,
    // which the first test checks through workspace->activated.
    fake_.workspace->frontmost = 777;
    fake_.workspace->running = {777};
    fake_.screens->mouse = vp::Point{10, 10};
    // A single 1920x1080 screen with the mouse on it is the screen the overlay is placed on.
    fake_.screens->frames = {vp::Rect{0, 0, 1920, 1080}};
    // The user's own two items, which a clipboard paste must back up and put back unchanged.
    fake_.pasteboard->put({{"text/plain", {'m', 'i', 'n', 'e'}}, {"text/html", {'<', 'b', '>'}}});
    app_.state().manage(fake_.bundle());
    host_ = std::make_shared<vp::fake::FakeAudioHost>();
    vp::fake::FakeDeviceScript input;
    // Twenty buffers of 1024 samples at a constant 0.02 give the recorder non-silent input; the
    // first frame sent is enough to trigger the peer's final.
    for (int i = 0; i < 20; ++i) input.input_buffers.emplace_back(std::vector<float>(1024, 0.02f));
    host_->set_input(input);
    app_.state().manage<vp::AudioHost>(host_);
    recorder_ = std::make_shared<audio::AudioRecorder>(host_);
    app_.state().manage(recorder_);
    auto history = history::HistoryManager::open(home_.path() / ".velloquent");
    ASSERT_TRUE(history);
    history_ = *history;
    app_.state().manage(history_);
    // make_services builds the real dictation services; SetUp stops here if they cannot be
    // registered.
    ASSERT_TRUE(manage_dictation(app_, make_services(app_)));
    shell::WindowConfig main;
    main.label = "main";
    main.visible = false;
    ASSERT_TRUE(app_.build_window(main));
  }

  void TearDown() override {
    // Take threads are detached and may still use the recorder and history, so they are waited for
    // before the recorder is cancelled.
    EXPECT_TRUE(wait_for_detached_threads(15s));
    recorder_->cancel();
  }

  void start_peer(const json& script) {
    // A fresh self-signed certificate per peer; its PEM is written as the CA file so the client's
    // TLS check accepts the peer.
    const auto cert = peer::make_self_signed_certificate();
    peer_ = std::make_unique<peer::Peer>(script, cert);
    const auto ca = home_.path() / "ca.pem";
    velloquent::testing::write_file(ca, cert.cert_pem);
    ::setenv("VELLOQUENT_CA_FILE", ca.c_str(), 1);
    ::setenv("VELLOQUENT_HOST_DEFAULT", peer_->host().c_str(), 1);
    ::unsetenv("VELLOQUENT_HOST_GLOBAL");
  }

  // Texts typed key by key, as the delivery reported them.
  int typed(const std::string& text) { return log_.count("info Direct typing done: " + text); }

  // Counts the events with this name that the app has emitted so far.
  int count(const std::string& event) {
    int n = 0;
    for (const auto& e : app_.events()) n += e.event == event ? 1 : 0;
    return n;
  }

  velloquent::testing::TempDir home_;
  velloquent::testing::LogCapture log_{base::kTargetLib};
  std::unique_ptr<peer::Peer> peer_;
  vp::fake::FakePlatform fake_;
  std::shared_ptr<vp::fake::FakeAudioHost> host_;
  std::shared_ptr<audio::AudioRecorder> recorder_;
  std::shared_ptr<history::HistoryManager> history_;
  shell::headless::HeadlessApp app_;
};

TEST_F(HeadlessTake, HoldingTheNativeKeyTypesTheFinalIntoTheFrontmostApplication) {
  start_peer(kFinalOnFirstFrame);
  hotkey::set_ptt_key("RightCtrl");
  hotkey::set_ptt_callbacks(app_, [this] { on_ptt_press(app_); }, [this] { on_ptt_release(app_); });
  // Setting the key and its callbacks must have started the native key monitor exactly once.
  ASSERT_EQ(fake_.key_monitor->starts(), 1);
  // The press is delivered on the main thread with the command flag set, as the platform's monitor
  // would deliver it.
  shell::run_on_main(app_, [&] { fake_.key_monitor->deliver({vp::kKeyRightCommand, vp::kFlagCommand, 1}); });
  // Typing happens during the hold: the final arrives on the first frame, before any release.
  ASSERT_TRUE(wait_until([&] { return typed("Hello desk.") == 1; }, 20s));
  EXPECT_FALSE(fake_.keyboard.lines().empty());
  EXPECT_NE(app_.get_window("overlay"), nullptr);
  const auto overlay = app_.window("overlay")->record();
  EXPECT_EQ(overlay.config.url, "/src/overlay/index.html");
  EXPECT_FALSE(overlay.config.focus);
  EXPECT_TRUE(overlay.config.transparent);
  // Expected for the one 1920x1080 screen of SetUp with the mouse on it.
  EXPECT_EQ(overlay.config.position->x, 800);
  EXPECT_EQ(overlay.config.position->y, 952);
  // Escape is registered as a global shortcut only while the take runs; it must be gone once the
  // take ends.
  EXPECT_TRUE(app_.global_shortcuts().is_registered(*shell::parse_shortcut("Escape")));
  // The release carries no modifier flags.
  shell::run_on_main(app_, [&] { fake_.key_monitor->deliver({vp::kKeyRightCommand, 0, 2}); });
  // history-updated marks the end of the take; the recording flag is polled afterwards because it
  // can clear a little later.
  ASSERT_TRUE(wait_until([&] { return count("history-updated") == 1; }, 30s));
  ASSERT_TRUE(wait_until([&] { return !take_state_of(app_).RECORDING_IN_PROGRESS.load(); }, 5s));
  EXPECT_EQ(app_.get_window("overlay"), nullptr);
  EXPECT_FALSE(app_.global_shortcuts().is_registered(*shell::parse_shortcut("Escape")));
  // Focus went back exactly once, to 777, the application frontmost when the take began.
  EXPECT_EQ(fake_.workspace->activated, (std::vector<std::int32_t>{777}));
  auto entries = history_->get_entries();
  ASSERT_TRUE(entries);
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].text, "Hello desk.");
  // The final was already typed, so the closing clipboard paste is skipped and logged once.
  EXPECT_EQ(log_.count("info Paste (official fallback) skipped: on_final already pasted"), 1);
}

// A character that could not be typed (no key code could be lent for it): the rest of the text is
// typed, and the delivery is reported failed with the character named, not as done.
TEST_F(HeadlessTake, TypingThatLostACharacterIsReportedFailed) {
  start_peer(kFinalOnFirstFrame);
  // Every attempt to click the character k fails with this error.
  fake_.keyboard.fail("click char k", "no spare key code for text entry");
  // The recording shortcut: the native key's callbacks belong to the first test's app.
  auto s = settings::get_settings();
  // direct_typing true selects key-by-key delivery.
  s.shortcut = "Ctrl+Alt+T";
  s.direct_typing = true;
  settings::save_settings_file(s);
  register_shortcut(app_, s);
  const auto combo = *shell::parse_shortcut("Ctrl+Alt+T");
  ASSERT_TRUE(app_.global_shortcuts().is_registered(combo));
  app_.press_shortcut(combo, shell::ShortcutState::Pressed);
  ASSERT_TRUE(wait_until(
      [&] { return log_.count("error Direct typing failed: 1 of 11 characters could not be typed: k") == 1; }, 20s));
  app_.press_shortcut(combo, shell::ShortcutState::Released);
  ASSERT_TRUE(wait_until([&] { return count("history-updated") == 1; }, 30s));
  ASSERT_TRUE(wait_for_detached_threads(15s));
  // The done line must not appear for a failed delivery.
  EXPECT_EQ(typed("Hello desk."), 0);
  const auto lines = fake_.keyboard.lines();
  // d comes after k in "desk", so finding it shows typing went on past the lost character.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "click char d"), lines.end()) << "the rest was not typed";
}

TEST_F(HeadlessTake, RecordingShortcutPastesThroughTheClipboardAndRestoresTheUsersContent) {
  start_peer(kFinalOnFirstFrame);
  auto s = settings::get_settings();
  s.shortcut = "Ctrl+Alt+R";
  // direct_typing false sends the final through the clipboard instead of typing it.
  s.direct_typing = false;
  settings::save_settings_file(s);
  register_shortcut(app_, s);
  const auto combo = *shell::parse_shortcut("Ctrl+Alt+R");
  ASSERT_TRUE(app_.global_shortcuts().is_registered(combo));
  // The user's items put on the pasteboard in SetUp, to compare after the take.
  const auto before = fake_.pasteboard->items();
  app_.press_shortcut(combo, shell::ShortcutState::Pressed);
  // clipboard_texts grows by one for each text put on the clipboard; one entry means the final was
  // placed for pasting.
  ASSERT_TRUE(wait_until([&] { return app_.clipboard_texts().size() == 1; }, 20s));
  app_.press_shortcut(combo, shell::ShortcutState::Released);
  ASSERT_TRUE(wait_until([&] { return count("history-updated") == 1; }, 30s));
  ASSERT_TRUE(wait_for_detached_threads(15s));
  EXPECT_EQ(app_.clipboard_texts(), (std::vector<std::string>{"Hello desk."}));
  const auto lines = fake_.keyboard.lines();
  // The paste keystroke shows up as a raw key click on the fake keyboard.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "click raw 9"), lines.end());
  // After the take the pasteboard holds exactly the user's items again, so the backup was
  // restored.
  EXPECT_EQ(fake_.pasteboard->items(), before);
}

}  // namespace
}  // namespace velloquent::dictation
