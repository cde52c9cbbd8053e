// The main window's page in the real webview of the real velloquent, driven through WebKitWebDriver
// and the automation mode on a private desktop: entries made by real takes (right Ctrl held with
// xdotool over espeak-ng speech, answered by the local recognition service), settings edits that
// reach settings.json, a shortcut captured from real key events, history actions that reach
// history.db, the tray's items, the interface languages, and screenshots of the three views.
//
// The cases share one start of the app (the light scheme) and run in the order written; each leaves
// the page in the history view with the native key active. The last case starts it again, dark.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

#include "main_page.h"
#include "support/history_lock.h"
#include "support/process.h"
#include "main_window_desktop.h"
#include "screenshot_layout.h"
#include "support/wav_file.h"
#include "tray/tray_label.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The service answers every take (and the retry) with one sentence once the audio has ended: the
// first two connections with their own sentences, every later one with the last.
const std::vector<std::string> kAnswers = {"First take.", "Second take.", "Another answer."};
const json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "t-1"}};
const json kCompleted = {{"event", "TranscriptionCompleted"}};
json answering(const std::string& text) {
  const json sentence = {{"event", "SentenceEnd"}, {"result", {{"result", text}}}};
  return {{"rules",
           {{{"when", {{"request", "StartTranscription"}}}, {"do", {{{"send", kStarted}}}}},
            {{"when", {{"request", "StopTranscription"}}}, {"do", {{{"send", sentence}}, {{"send", kCompleted}}}}}}}};
}
json service_script() {
  json connections = json::array();
  for (const auto& text : kAnswers) connections.push_back(answering(text));
  return {{"connections", connections}};
}
const std::string& answer_of_connection(std::size_t index) { return kAnswers[std::min(index, kAnswers.size() - 1)]; }

constexpr const char* kStoredText = "Stored before start.";
constexpr std::int64_t kStoredDurationMs = 2500;
constexpr const char* kRecordingShortcut = "Ctrl+Shift+K";
constexpr const char* kRecordingShortcutKeys = "ctrl+shift+k";
// The main window's size (its page's viewport) and the widest content column.
constexpr int kWindowWidth = 420;
constexpr int kWindowHeight = 680;
constexpr double kColumnMaxWidth = 448;
// Every view pads its content by 16 px; antialiasing may reach a few pixels further.
constexpr int kContentInset = 12;

constexpr const char* kKeepDrawing = R"JS(
  const done = arguments[0];
  const dot = document.createElement('div');
  dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;background:rgba(0,0,0,0.004)';
  document.body.appendChild(dot);
  let odd = false;
  const tick = () => { odd = !odd; dot.style.opacity = odd ? '0.99' : '1'; window.__e2eTick = requestAnimationFrame(tick); };
  window.__e2eDot = dot;
  tick();
  document.fonts.ready.then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));)JS";
// The corner squares the layout leaves out, where that dot is drawn.
constexpr int kDotCorner = 2;
constexpr const char* kStopDrawing =
    "cancelAnimationFrame(window.__e2eTick); window.__e2eDot.remove(); return true;";

std::string card_button(std::int64_t id, const std::string& label) {
  return "[data-testid=\"history-entry\"][data-entry-id=\"" + std::to_string(id) + "\"] button[aria-label=\"" + label +
         "\"]";
}

class MainWindowE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const char* exe = std::getenv("VELLOQUENT_EXE");
    if (!exe) {
      setup_error_ = "VELLOQUENT_EXE is not set";
      return;
    }
    try {
      desktop_ = new MainWindowDesktop(exe, service_script());
    } catch (const std::exception& e) {
      setup_error_ = std::string("the desktop did not start: ") + e.what();
      return;
    }
    // A take's text is pasted into whatever is in front, which may be this page: pasted, it cannot
    // press the page's buttons as typed blanks would.
    desktop_->change_settings([](auto& s) {
      s.direct_typing = false;
      s.ui_language = "zh-CN";
    });
    // One entry with a stored recording, older than every take.
    const auto wav = desktop_->data_dir() / "audio" / "stored.wav";
    std::filesystem::create_directories(wav.parent_path());
    if (!write_wav_file(wav, desktop_->speech("the stored recording is read again"), PulseSession::kSourceRate)) {
      setup_error_ = "cannot write " + wav.string();
      return;
    }
    auto added = desktop_->history_store()->add_entry(kStoredText, "official-asr", kStoredDurationMs, wav.string());
    if (!added) {
      setup_error_ = added.error();
      return;
    }
    stored_id_ = added->id;
    start(kLightScheme);
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  // Starts the app under scheme and shows its main window on the history view.
  static void start(const Scheme& scheme) {
    if (auto started = desktop_->start_app(scheme); !started) {
      setup_error_ = started.error();
      return;
    }
    page_ = std::make_unique<MainPage>(desktop_->app());
    if (!desktop_->click_tray_item("history") ||
        !wait_until([] { return !desktop_->main_windows().empty(); }, MainWindowDesktop::kDeadline)) {
      setup_error_ = "the tray's history item did not show the main window";
      return;
    }
    if (auto shown = page_->wait_present(hook("history-view")); !shown) setup_error_ = shown.error();
  }

  // Every case begins on the history view, also after a case that failed elsewhere.
  void SetUp() override {
    ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    if (page().wait_present(hook("history-view"), true, 0ms)) return;
    ASSERT_TRUE(desktop().click_tray_item("history"));
    ASSERT_TRUE(page().wait_present(hook("history-view")).has_value());
  }

  // Where the keyboard goes, for failure messages.
  static std::string focus_report() {
    auto active = desktop().session().execute(
        "const a = document.activeElement; return { page_focused: document.hasFocus(), "
        "active: a ? (a.dataset.testid || a.tagName) : null };");
    return (active ? active->dump() : active.error()) + " main windows: " +
           std::to_string(desktop().main_windows().size());
  }

  // No key or button stays held and the session is back in the main window after any case.
  void TearDown() override {
    if (!desktop_ || !setup_error_.empty()) return;
    desktop_->xdotool({"keyup", "Control_R", kRecordingShortcutKeys});
    desktop_->xdotool({"mouseup", "1"});
    desktop_->app().switch_to_main();
  }

  static MainPage& page() { return *page_; }
  static MainWindowDesktop& desktop() { return *desktop_; }

  static bool db_holds(std::int64_t id) {
    const auto entries = desktop().history();
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.id == id; });
  }

  // The ids of history.db, newest first, as the page must draw them.
  static std::vector<std::int64_t> db_ids() {
    std::vector<std::int64_t> ids;
    for (const auto& e : desktop().history()) ids.push_back(e.id);
    return ids;
  }
  static std::vector<std::int64_t> ids_of(const std::vector<Card>& cards) {
    std::vector<std::int64_t> ids;
    for (const auto& c : cards) ids.push_back(c.id);
    return ids;
  }

  // A screenshot of the main window, kept in the build tree, and its layout.
  static Layout screenshot(const std::string& name) {
    // The driver takes a screenshot after the next drawing of the page, and a still page is not
    // drawn again: an all but transparent dot, changed every frame, keeps frames coming.
    auto painted = desktop().session().execute_async(kKeepDrawing);
    EXPECT_TRUE(painted.has_value()) << (painted ? "" : painted.error());
    auto png = desktop().session().screenshot();
    EXPECT_TRUE(desktop().session().execute(kStopDrawing).has_value());
    EXPECT_TRUE(png.has_value()) << (png ? "" : png.error());
    if (!png) return {};
    if (const char* dir = std::getenv("VELLOQUENT_SCREENSHOT_DIR")) {
      std::filesystem::create_directories(dir);
      write_file(std::filesystem::path(dir) / (name + ".png"), *png);
    }
    auto layout = layout_of(*png, 1, kDotCorner);
    EXPECT_TRUE(layout.has_value()) << (layout ? "" : layout.error());
    return layout ? *layout : Layout{};
  }

  // Each view, opened from the tray, drawn on the scheme's background inside its padded column and
  // filling at least the height its content needs.
  static void check_the_three_views(const Scheme& scheme) {
    struct ViewCase {
      std::string tray_key;
      std::string view_hook;
      int min_ink_height;
    };
    const ViewCase views[] = {
        {"history", "history-view", 80},    // the header and at least one card
        {"settings", "settings-view", 500},  // ten rows, more than the window holds
        {"about", "about-view", 500},        // the name, the version and the release notes
    };
    for (const auto& view : views) {
      SCOPED_TRACE(view.view_hook + " " + scheme.name);
      ASSERT_TRUE(desktop().click_tray_item(view.tray_key));
      ASSERT_TRUE(page().wait_present(hook(view.view_hook)).has_value());
      auto column = desktop().session().execute(
          "const r = document.querySelector(arguments[0]).getBoundingClientRect();"
          "return { left: r.left, width: r.width, viewport: document.documentElement.clientWidth };",
          json::array({hook(view.view_hook)}));
      ASSERT_TRUE(column.has_value()) << column.error();
      EXPECT_LE((*column)["width"].get<double>(), kColumnMaxWidth) << column->dump();
      EXPECT_NEAR((*column)["left"].get<double>() + (*column)["width"].get<double>() / 2,
                  (*column)["viewport"].get<double>() / 2, 1)
          << column->dump();

      const auto layout = screenshot("main-" + view.tray_key + "-" + scheme.name);
      EXPECT_EQ(layout.width, kWindowWidth) << describe(layout);
      EXPECT_EQ(layout.height, kWindowHeight) << describe(layout);
      if (scheme.dark) {
        EXPECT_LT(layout.background_luminance, 64) << describe(layout);
      } else {
        EXPECT_GT(layout.background_luminance, 192) << describe(layout);
      }
      // The page's own ink, left of the scroll bar a long view has.
      const int viewport = static_cast<int>((*column)["viewport"].get<double>());
      std::vector<InkBox> runs;
      for (const auto& run : layout.columns) {
        if (run.left < viewport) runs.push_back(run);
      }
      ASSERT_FALSE(runs.empty()) << describe(layout);
      for (const auto& run : runs) {
        EXPECT_GE(run.left, kContentInset) << describe(layout);
        EXPECT_LE(run.right, viewport - kContentInset) << describe(layout);
        EXPECT_GE(run.top, kContentInset) << describe(layout);
      }
      const auto bottom = std::max_element(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.bottom < b.bottom; });
      const auto top = std::min_element(runs.begin(), runs.end(), [](auto& a, auto& b) { return a.top < b.top; });
      EXPECT_GE(bottom->bottom - top->top, view.min_ink_height) << describe(layout);
    }
    ASSERT_TRUE(desktop().click_tray_item("history"));
    ASSERT_TRUE(page().wait_present(hook("history-view")).has_value());
  }

  // Gives the native key back when a case ends with a recording shortcut stored: stores the empty
  // shortcut through the page's bridge and reloads the page, whose copy would bring it back.
  struct NativeKeyBack {
    ~NativeKeyBack() {
      if (desktop().stored_settings().shortcut.empty()) return;
      desktop().session().execute_async(R"JS(
        const done = arguments[0], b = window.__VELLOQUENT__;
        b.invoke('get_settings').then((s) => b.invoke('save_settings', { settings: { ...s, shortcut: '' } }))
          .then(() => { location.reload(); done(true); }, (e) => done(String(e)));)JS");
      wait_until([] { return desktop().stored_settings().shortcut.empty(); }, MainWindowDesktop::kDeadline);
    }
  };

  static inline MainWindowDesktop* desktop_ = nullptr;
  static inline std::unique_ptr<MainPage> page_;
  static inline std::string setup_error_;
  static inline std::int64_t stored_id_ = 0;
};

TEST_F(MainWindowE2E, TakesWithTheNativeKeyAreListedNewestFirst) {
  const std::size_t before = desktop().history().size();
  const std::size_t first_connection = desktop().peer().connections().size();
  for (const char* words : {"the first take of this test", "and the second take"}) {
    const std::size_t entries = desktop().history().size();
    const int pastes = desktop().pastes();
    auto take = desktop().native_take(desktop().speech(words));
    ASSERT_TRUE(take.has_value()) << take.error();
    ASSERT_TRUE(wait_until([&] { return desktop().history().size() == entries + 1; }, MainWindowDesktop::kDeadline))
        << desktop().log_text();
    ASSERT_TRUE(desktop().wait_for_pastes(pastes + 1)) << desktop().log_text();
  }
  // The page follows the store: the same entries in the same order, the newest first.
  const auto ids = db_ids();
  ASSERT_EQ(ids.size(), before + 2);
  auto cards = page().wait_for_cards([&](const auto& shown) { return ids_of(shown) == ids; });
  ASSERT_TRUE(cards.has_value()) << cards.error();
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
  EXPECT_EQ((*cards)[0].text, answer_of_connection(first_connection + 1));
  EXPECT_EQ((*cards)[1].text, answer_of_connection(first_connection));
  EXPECT_EQ(cards->back().text, kStoredText);
  EXPECT_EQ(cards->back().id, stored_id_);
}

TEST_F(MainWindowE2E, EachSwitchStoresItsKeyInSettingsJson) {
  struct SwitchCase {
    std::string testid;
    bool settings::AppSettings::*key;
  };
  const SwitchCase switches[] = {
      {"sound-enabled", &settings::AppSettings::sound_enabled},
      {"direct-typing", &settings::AppSettings::direct_typing},
  };
  ASSERT_TRUE(page().open_settings().has_value());
  for (const auto& sw : switches) {
    SCOPED_TRACE(sw.testid);
    const bool before = desktop().stored_settings().*sw.key;
    // Twice: on, then back as it was.
    for (const bool want : {!before, before}) {
      const auto others = [&] {
        auto s = desktop().stored_settings();
        s.*sw.key = want;
        return s;
      }();
      ASSERT_TRUE(page().click(hook(sw.testid)).has_value());
      ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().*sw.key == want; }, MainWindowDesktop::kDeadline))
          << read_file(desktop().data_dir() / "settings.json");
      EXPECT_EQ(desktop().stored_settings(), others) << "only the switched key changes";
      EXPECT_TRUE(page()
                      .wait_present(hook(sw.testid) + "[aria-checked=\"" + (want ? "true" : "false") + "\"]")
                      .has_value());
    }
  }
  ASSERT_TRUE(page().back_to_history().has_value());
}

TEST_F(MainWindowE2E, ACapturedCtrlShiftKBecomesTheRecordingShortcutAndStartsATake) {
  ASSERT_EQ(desktop().stored_settings().shortcut, "");
  const NativeKeyBack native_key_back;
  ASSERT_TRUE(page().open_settings().has_value());
  ASSERT_TRUE(desktop().focus_main_window());
  const std::string box = hook("shortcut-capture");
  ASSERT_TRUE(page().click(box).has_value());
  ASSERT_TRUE(page().wait_present(box + "[data-capturing=\"true\"]").has_value()) << focus_report();

  // Without Ctrl, Alt or Super the key is refused and the box keeps recording.
  ASSERT_TRUE(desktop().xdotool({"key", "shift+k"}));
  ASSERT_TRUE(page().wait_present(hook("row-shortcut") + " [role=\"alert\"]").has_value()) << focus_report();
  EXPECT_TRUE(page().wait_present(box + "[data-capturing=\"true\"]").has_value());
  EXPECT_EQ(desktop().stored_settings().shortcut, "");

  const int resumed = desktop().count_logged("Shortcuts resumed (native hotkey paused)");
  ASSERT_TRUE(desktop().xdotool({"key", kRecordingShortcutKeys}));
  ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().shortcut == kRecordingShortcut; },
                         MainWindowDesktop::kDeadline))
      << read_file(desktop().data_dir() / "settings.json");
  ASSERT_TRUE(page().wait_present(box + "[data-capturing=\"false\"]").has_value());
  EXPECT_EQ(page().text(box).value_or(""), "Ctrl Shift K");
  EXPECT_TRUE(page().wait_present(hook("row-shortcut") + " [role=\"alert\"]", false).has_value());
  ASSERT_TRUE(wait_until([&] { return desktop().count_logged("Shortcuts resumed (native hotkey paused)") > resumed; },
                         MainWindowDesktop::kDeadline))
      << desktop().log_text();

  // The combination now holds a take.
  const std::size_t entries = desktop().history().size();
  const int started = desktop().count_logged("Recording started");
  const int pastes = desktop().pastes();
  const auto samples = desktop().speech("a take held by the captured combination");
  ASSERT_TRUE(desktop().xdotool({"keydown", kRecordingShortcutKeys}));
  ASSERT_TRUE(wait_until([&] { return desktop().count_logged("Recording started") > started; },
                         MainWindowDesktop::kStartDeadline))
      << desktop().log_text();
  ASSERT_TRUE(desktop().pulse().feed_source(samples));
  ASSERT_TRUE(desktop().xdotool({"keyup", kRecordingShortcutKeys}));
  ASSERT_TRUE(wait_until([&] { return desktop().history().size() == entries + 1; }, MainWindowDesktop::kDeadline))
      << desktop().log_text();
  EXPECT_GT(desktop().count_logged("Shortcut released: stop recording"), 0);
  ASSERT_TRUE(desktop().wait_for_pastes(pastes + 1)) << desktop().log_text();

  // Back to the native key.
  ASSERT_TRUE(page().click(hook("shortcut-reset")).has_value());
  ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().shortcut.empty(); }, MainWindowDesktop::kDeadline));
  ASSERT_TRUE(page().back_to_history().has_value());
}

// A capture that loses its window by any road gives the shortcuts back: the window hidden, the focus
// on another application's window, the page reloaded (with the page's own resume withheld, so that
// the core's resume at the new page's load is what brings them back), and the page reloaded while
// its pause is still unanswered: queued behind a command that another program's lock on history.db
// holds up, so that the pause lands after the new page has loaded and the page never sent a resume.
// After each, right Ctrl holds a take again.
TEST_F(MainWindowE2E, ACaptureThatLosesItsWindowGivesTheShortcutsBackAndRightCtrlHoldsATake) {
  ASSERT_EQ(desktop().stored_settings().shortcut, "");
  constexpr const char* kPaused = "Shortcuts paused for capture";
  constexpr const char* kResumed = "Shortcuts resumed (native hotkey active)";
  const std::string box = hook("shortcut-capture");
  // With pause_answered false the capture's click only sends its pause.
  const auto start_capture = [&](bool pause_answered) {
    if (desktop().main_windows().empty()) {
      ASSERT_TRUE(desktop().click_tray_item("settings"));
    }
    ASSERT_TRUE(wait_until([] { return !desktop().main_windows().empty(); }, MainWindowDesktop::kDeadline));
    if (!page().wait_present(hook("settings-view"), true, 0ms)) {
      ASSERT_TRUE(page().open_settings().has_value());
    }
    ASSERT_TRUE(desktop().focus_main_window());
    const int paused = desktop().count_logged(kPaused);
    ASSERT_TRUE(page().click(box).has_value());
    if (!pause_answered) return;
    ASSERT_TRUE(page().wait_present(box + "[data-capturing=\"true\"]").has_value()) << focus_report();
    ASSERT_TRUE(wait_until([&] { return desktop().count_logged(kPaused) > paused; }, MainWindowDesktop::kDeadline))
        << desktop().log_text();
  };
  // The page goes away by a reload; returns once the new document runs (its views wait for the
  // command lane, which may still be held).
  const auto reload = [&](const std::string& before) {
    ASSERT_TRUE(desktop()
                    .session()
                    .execute(before + "window.__e2eOldPage = true; setTimeout(() => location.reload(), 0); return true;")
                    .has_value());
    auto loaded = desktop().app().wait_for("return !window.__e2eOldPage && !!window.__VELLOQUENT__;");
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
  };
  std::optional<HistoryWriteLock> lane_held;
  const auto take_works = [&](const std::string& words) {
    const std::size_t entries = desktop().history().size();
    const int pastes = desktop().pastes();
    auto take = desktop().native_take(desktop().speech(words));
    ASSERT_TRUE(take.has_value()) << take.error();
    ASSERT_TRUE(wait_until([&] { return desktop().history().size() == entries + 1; }, MainWindowDesktop::kDeadline))
        << desktop().log_text();
    ASSERT_TRUE(desktop().wait_for_pastes(pastes + 1)) << desktop().log_text();
  };

  struct Road {
    std::string name;
    std::function<void()> lose;
    // The capture's pause waits on the command lane behind a deletion held up by a lock on
    // history.db, from before the capture starts until the road has been taken.
    bool pause_queued = false;
  };
  std::optional<Child> other;
  const Road roads[] = {
      {"the window hidden", [&] { ASSERT_TRUE(desktop().hide_main_window()); }},
      {"another application's window focused",
       [&] {
         Child::Options options;
         options.env = desktop().environment();
         other = Child::spawn({"xmessage", "-title", "e2e-other-application", "another application"}, options);
         ASSERT_TRUE(wait_until(
             [&] {
               return desktop().xdotool({"search", "--name", "^e2e-other-application$", "windowactivate", "--sync"});
             },
             MainWindowDesktop::kDeadline));
       }},
      {"the page reloaded without its own resume",
       [&] {
         reload("window.__VELLOQUENT__.invoke = () => new Promise(() => {});");
         if (HasFatalFailure()) return;
         ASSERT_TRUE(page().wait_present(hook("history-view")).has_value());
       }},
      {"the page reloaded while its pause waits behind a slow command", [&] { reload(""); }, true},
  };
  for (const auto& road : roads) {
    SCOPED_TRACE(road.name);
    const int paused = desktop().count_logged(kPaused);
    if (road.pause_queued) {
      lane_held.emplace(desktop().data_dir() / "history.db");
      ASSERT_TRUE(desktop()
                      .session()
                      .execute("window.__VELLOQUENT__.invoke('delete_history_entry', { id: -1 }); return true;")
                      .has_value());
    }
    start_capture(!road.pause_queued);
    if (HasFatalFailure()) return;
    const int resumed = desktop().count_logged(kResumed);
    road.lose();
    if (HasFatalFailure()) return;
    if (road.pause_queued) {
      ASSERT_EQ(desktop().count_logged(kPaused), paused)
          << "the pause ran before the page went away: the lane was not held long enough";
      lane_held->release();
      ASSERT_TRUE(page().wait_present(hook("history-view")).has_value());
      ASSERT_TRUE(wait_until([&] { return desktop().count_logged(kPaused) > paused; }, MainWindowDesktop::kDeadline))
          << desktop().log_text();
    }
    ASSERT_TRUE(wait_until([&] { return desktop().count_logged(kResumed) > resumed; }, MainWindowDesktop::kDeadline))
        << desktop().log_text();
    take_works("a take after the capture lost its window");
    if (HasFatalFailure()) return;
    other.reset();
  }
  if (desktop().main_windows().empty()) {
    ASSERT_TRUE(desktop().click_tray_item("history"));
  }
  ASSERT_TRUE(page().wait_present(hook("history-view")).has_value());
}

// How long the page lets a step's answer hold the steps after it (STEP_ANSWER_WAIT_MS of the page).
constexpr double kPageStepWaitMs = 3000;

// The command lane held past the page's step wait (two deletions, each held up by another program's
// lock on history.db for the store's busy timeout), while the overlay's drag stores its place
// (save_overlay_position, queued before the page's save): the save's settings read answers late,
// after that place is stored, and the save keeps the place instead of writing back the one the
// page read when it loaded.
TEST_F(MainWindowE2E, ASaveWhoseSettingsReadAnswersLateLeavesAnOverlayPlaceStoredMeanwhileAsItWas) {
  ASSERT_TRUE(page().open_settings().has_value());
  const auto before = desktop().stored_settings();
  // The drag's place: clamped to the right edge and the top of the screen under the pointer.
  const std::optional<double> dragged_rx = 1.0, dragged_ry = 0.0;
  ASSERT_FALSE(before.overlay_rx == dragged_rx && before.overlay_ry == dragged_ry);
  struct PlaceBack {
    settings::AppSettings before;
    ~PlaceBack() {
      desktop().change_settings([&](auto& s) {
        s.overlay_rx = before.overlay_rx;
        s.overlay_ry = before.overlay_ry;
      });
    }
  } place_back{before};

  HistoryWriteLock lock(desktop().data_dir() / "history.db");
  ASSERT_TRUE(desktop()
                  .session()
                  .execute(R"JS(
    const b = window.__VELLOQUENT__, invoke = b.invoke;
    const late = window.__e2eLate = { invoke, held: 0, heldUntil: null, readSentAt: null };
    for (let i = 0; i < 2; i += 1) {
      invoke('delete_history_entry', { id: -1 }).catch(() => null).then(() => {
        late.held += 1;
        late.heldUntil = performance.now();
      });
    }
    invoke('save_overlay_position', { x: 1e6, y: -1e6 });
    b.invoke = (cmd, args) => {
      if (cmd === 'get_settings' && late.readSentAt === null) late.readSentAt = performance.now();
      return invoke(cmd, args);
    };
    return true;)JS")
                  .has_value());
  ASSERT_TRUE(page().click(hook("sound-enabled")).has_value());
  auto held = desktop().app().wait_for(
      "const l = window.__e2eLate; return l.held === 2 && { heldUntil: l.heldUntil, readSentAt: l.readSentAt };",
      MainWindowDesktop::kDeadline);
  ASSERT_TRUE(held.has_value()) << held.error();
  ASSERT_TRUE((*held)["readSentAt"].is_number()) << held->dump();
  ASSERT_GT((*held)["heldUntil"].get<double>() - (*held)["readSentAt"].get<double>(), kPageStepWaitMs)
      << "the lane answered the save's read within the page's step wait: " << held->dump();
  lock.release();
  ASSERT_TRUE(desktop().session().execute("window.__VELLOQUENT__.invoke = window.__e2eLate.invoke; return true;").has_value());

  ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().sound_enabled != before.sound_enabled; },
                         MainWindowDesktop::kDeadline))
      << read_file(desktop().data_dir() / "settings.json");
  const auto after = desktop().stored_settings();
  EXPECT_EQ(after.overlay_rx, dragged_rx) << read_file(desktop().data_dir() / "settings.json");
  EXPECT_EQ(after.overlay_ry, dragged_ry);

  // The switch back as it was.
  ASSERT_TRUE(page().click(hook("sound-enabled")).has_value());
  ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().sound_enabled == before.sound_enabled; },
                         MainWindowDesktop::kDeadline));
  ASSERT_TRUE(page().back_to_history().has_value());
}

TEST_F(MainWindowE2E, RetryOfTheStoredRecordingReplacesItsTextAndMakesItTheNewest) {
  const std::size_t connection = desktop().peer().connections().size();
  const std::string& expected = answer_of_connection(connection);
  const int pastes = desktop().pastes();
  ASSERT_TRUE(page().click(card_button(stored_id_, "Retry")).has_value());
  auto cards = page().wait_for_cards([&](const auto& shown) {
    return !shown.empty() && shown[0].id == stored_id_ && shown[0].text == expected && !shown[0].busy;
  });
  ASSERT_TRUE(cards.has_value()) << cards.error() << desktop().log_text();
  auto entry = desktop().history_store()->get_entry_by_id(stored_id_);
  ASSERT_TRUE(entry.has_value() && entry->has_value());
  EXPECT_EQ((*entry)->text, expected);
  EXPECT_EQ((*entry)->model, "official-asr");
  EXPECT_EQ((*entry)->duration_ms, kStoredDurationMs);
  EXPECT_EQ(ids_of(*cards), db_ids());
  // The whole recording went to the service.
  const auto connections = desktop().peer().connections();
  ASSERT_EQ(connections.size(), connection + 1);
  EXPECT_GT(connections.back().audio_bytes(), 16000u);
  // The new text is delivered too.
  EXPECT_TRUE(desktop().wait_for_pastes(pastes + 1)) << desktop().log_text();
}

TEST_F(MainWindowE2E, TrayItemsShowTheWindowOnTheirView) {
  struct TrayCase {
    std::string key;
    std::string view_hook;
    bool hidden_before;
  };
  const TrayCase items[] = {
      {"settings", "settings-view", false},
      {"about", "about-view", false},
      {"history", "history-view", false},
      {"about", "about-view", true},
      {"history", "history-view", true},
  };
  for (const auto& item : items) {
    SCOPED_TRACE(item.key + (item.hidden_before ? " (hidden)" : ""));
    if (item.hidden_before) {
      ASSERT_TRUE(desktop().hide_main_window());
    }
    ASSERT_TRUE(desktop().click_tray_item(item.key));
    ASSERT_TRUE(page().wait_present(hook(item.view_hook)).has_value());
    EXPECT_TRUE(wait_until([] { return desktop().main_windows().size() == 1; }, MainWindowDesktop::kDeadline));
  }
}

// The page's clock moved a day ahead (or back to the real one): what a page left open overnight
// sees, without touching the machine's clock.
constexpr const char* kClockADayAhead = R"JS(
  if (!window.__e2eRealDate) {
    const Real = Date, ahead = 86400000;
    window.__e2eRealDate = Real;
    window.Date = class extends Real {
      constructor(...args) { if (args.length === 0) super(Real.now() + ahead); else super(...args); }
      static now() { return Real.now() + ahead; }
    };
  }
  return true;)JS";
constexpr const char* kClockBack =
    "if (window.__e2eRealDate) { window.Date = window.__e2eRealDate; delete window.__e2eRealDate; } return true;";
// What a card shows for a time stamp of another day than today, by the page's own locale.
constexpr const char* kWithItsDate = R"JS(
  const when = new Date(arguments[0] * 1000);
  const day = new Intl.DateTimeFormat(undefined, { month: 'short', day: 'numeric' }).format(when);
  return day + ' ' + new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' }).format(when);)JS";

TEST_F(MainWindowE2E, AnEntryOfTodayShowsItsDateWhenTheWindowIsShownAgainOnAnotherDay) {
  const auto entries = desktop().history();
  const auto stored = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.id == stored_id_; });
  ASSERT_NE(stored, entries.end());
  const std::string time_css = "[data-testid=\"history-entry\"][data-entry-id=\"" + std::to_string(stored_id_) +
                               "\"] [data-testid=\"history-time\"]";
  auto dated = desktop().session().execute(kWithItsDate, json::array({stored->timestamp}));
  ASSERT_TRUE(dated.has_value()) << dated.error();
  struct ClockBack {
    ~ClockBack() { desktop().session().execute(kClockBack); }
  } clock_back;
  ASSERT_TRUE(desktop().session().execute(kClockADayAhead).has_value());
  ASSERT_TRUE(desktop().hide_main_window());
  ASSERT_TRUE(desktop().click_tray_item("history"));
  ASSERT_TRUE(page().wait_present(hook("history-view")).has_value());
  auto shown = desktop().app().wait_for("return document.querySelector(" + json(time_css).dump() +
                                         ")?.textContent === " + dated->dump() + ";");
  auto text = page().text(time_css);
  EXPECT_TRUE(shown.has_value()) << "shows " << (text ? *text : text.error()) << ", not " << dated->dump();
}

TEST_F(MainWindowE2E, AnInterfaceLanguageChosenInThePageOrTheTrayOrStoredChangesThePageTexts) {
  enum class Way { kSelector, kTray, kStored };
  struct LanguageCase {
    std::string code;
    Way way;  // the page's selector, the tray's item, or stored and read when the page loads
    std::string title;
    std::string sound_label;
    std::string clear_label;
  };
  const LanguageCase languages[] = {
      {"en", Way::kSelector, "Settings", "Sound Effects", "Clear"},
      {"zh-TW", Way::kTray, "設定", "提示音效", "清除"},
      {"de", Way::kStored, "Einstellungen", "Toneffekte", "Leeren"},
  };
  ASSERT_TRUE(page().open_settings().has_value());
  EXPECT_EQ(page().text(hook("settings-view") + " h1").value_or(""), "设置");
  for (const auto& language : languages) {
    SCOPED_TRACE(language.code);
    switch (language.way) {
      case Way::kSelector:
        ASSERT_TRUE(page().choose(hook("ui-language"), language.code).has_value());
        break;
      case Way::kTray:
        ASSERT_TRUE(desktop().tray().click(tray::tray_label("ui-lang:" + language.code, "zh-CN")));
        break;
      case Way::kStored:
        desktop().change_settings([&](auto& s) { s.ui_language = language.code; });
        ASSERT_TRUE(desktop().session().execute("window.__e2eOldDocument = true; location.reload(); return true;"));
        ASSERT_TRUE(desktop().app().wait_for("return window.__e2eOldDocument === undefined && "
                                             "document.querySelector('[data-testid=\"history-view\"]') !== null;"));
        ASSERT_TRUE(page().open_settings().has_value());
        break;
    }
    ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().ui_language == language.code; },
                           MainWindowDesktop::kDeadline));
    auto title = desktop().app().wait_for("const h = document.querySelector('[data-testid=\"settings-view\"] h1');"
                                          "return h && h.textContent === " + json(language.title).dump() + ";");
    EXPECT_TRUE(title.has_value()) << page().text(hook("settings-view") + " h1").value_or("?");
    EXPECT_NE(page().text(hook("row-sound")).value_or("").find(language.sound_label), std::string::npos);
    ASSERT_TRUE(page().back_to_history().has_value());
    EXPECT_EQ(page().text(hook("history-clear")).value_or(""), language.clear_label);
    ASSERT_TRUE(page().open_settings().has_value());
  }
  // English again, for the screenshots.
  ASSERT_TRUE(page().choose(hook("ui-language"), "en").has_value());
  ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().ui_language == "en"; }, MainWindowDesktop::kDeadline));
  ASSERT_TRUE(page().back_to_history().has_value());
}

TEST_F(MainWindowE2E, AnOverlayDragBetweenTwoSavesFromThePageIsKept) {
  ASSERT_TRUE(page().open_settings().has_value());
  const bool sound = desktop().stored_settings().sound_enabled;
  const auto before = desktop().stored_settings();
  ASSERT_TRUE(page().click(hook("sound-enabled")).has_value());
  ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().sound_enabled == !sound; }, MainWindowDesktop::kDeadline));

  // A take opens the overlay; a real drag moves it and the overlay stores its place. The take carries
  // speech: one too short to keep would deliver nothing.
  const int started = desktop().count_logged("Recording started");
  const int pastes = desktop().pastes();
  const auto samples = desktop().speech("the overlay moves while I speak");
  ASSERT_TRUE(desktop().xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return desktop().count_logged("Recording started") > started; },
                         MainWindowDesktop::kStartDeadline));
  ASSERT_TRUE(desktop().pulse().feed_source(samples));
  ASSERT_TRUE(desktop().app().switch_to_overlay(MainWindowDesktop::kDeadline).has_value());
  ASSERT_TRUE(desktop().app().wait_for("return document.documentElement.dataset.firstFrame !== undefined;"));
  auto at = desktop().session().execute_async(
      "const done = arguments[0]; window.__VELLOQUENT__.window.outerPosition().then(done, () => done(null));");
  ASSERT_TRUE(at.has_value() && at->is_object()) << (at ? at->dump() : at.error());
  const int x0 = (*at)["x"].get<int>();
  const int y0 = (*at)["y"].get<int>();
  ASSERT_TRUE(desktop().xdotool({"mousemove", std::to_string(x0 + 160), std::to_string(y0 + 24)}));
  ASSERT_TRUE(desktop().xdotool({"mousedown", "1"}));
  for (int step = 0; step < 10; ++step) ASSERT_TRUE(desktop().xdotool({"mousemove_relative", "--", "-20", "-30"}));
  ASSERT_TRUE(desktop().xdotool({"mouseup", "1"}));
  ASSERT_TRUE(wait_until(
      [&] {
        const auto s = desktop().stored_settings();
        return s.overlay_rx.has_value() && s.overlay_ry.has_value() && s.overlay_rx != before.overlay_rx;
      },
      MainWindowDesktop::kDeadline))
      << read_file(desktop().data_dir() / "settings.json");
  const auto dragged = desktop().stored_settings();
  ASSERT_TRUE(desktop().app().switch_to_main());
  ASSERT_TRUE(desktop().xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until(
      [&] {
        auto handles = desktop().session().window_handles();
        return handles && handles->size() == 1;
      },
      MainWindowDesktop::kDeadline));
  ASSERT_TRUE(desktop().wait_for_pastes(pastes + 1)) << desktop().log_text();

  // The second save sends the page's copy, read before the drag; the place stays.
  ASSERT_TRUE(page().click(hook("sound-enabled")).has_value());
  ASSERT_TRUE(wait_until([&] { return desktop().stored_settings().sound_enabled == sound; }, MainWindowDesktop::kDeadline));
  const auto after = desktop().stored_settings();
  EXPECT_EQ(after.overlay_rx, dragged.overlay_rx);
  EXPECT_EQ(after.overlay_ry, dragged.overlay_ry);
  ASSERT_TRUE(page().back_to_history().has_value());
}

TEST_F(MainWindowE2E, TheThreeViewsAreDrawnInTheLightScheme) { check_the_three_views(kLightScheme); }

TEST_F(MainWindowE2E, DeleteAndTheTwoStepClearChangeHistoryDb) {
  auto cards = page().cards();
  ASSERT_TRUE(cards.has_value()) << cards.error();
  ASSERT_GE(cards->size(), 2u) << "runs after the takes";
  const std::size_t before = desktop().history().size();

  // Delete: the card and its row go.
  const std::int64_t victim = (*cards)[0].id;
  ASSERT_TRUE(page().click(card_button(victim, "Delete")).has_value());
  auto left = page().wait_for_cards([&](const auto& shown) {
    return std::none_of(shown.begin(), shown.end(), [&](const Card& c) { return c.id == victim; });
  });
  ASSERT_TRUE(left.has_value()) << left.error();
  EXPECT_FALSE(db_holds(victim));
  EXPECT_EQ(desktop().history().size(), before - 1);
  EXPECT_EQ(ids_of(*left), db_ids());

  // Clear arms first; Cancel disarms; nothing is removed until the confirmation.
  ASSERT_TRUE(page().click(hook("history-clear")).has_value());
  ASSERT_TRUE(page().wait_present(hook("history-clear-confirm")).has_value());
  ASSERT_TRUE(page().wait_present(hook("history-clear"), false).has_value());
  EXPECT_EQ(desktop().history().size(), before - 1);
  ASSERT_TRUE(page().click(hook("history-clear-cancel")).has_value());
  ASSERT_TRUE(page().wait_present(hook("history-clear")).has_value());
  ASSERT_TRUE(page().wait_present(hook("history-clear-confirm"), false).has_value());
  EXPECT_EQ(desktop().history().size(), before - 1);

  ASSERT_TRUE(page().click(hook("history-clear")).has_value());
  ASSERT_TRUE(page().click(hook("history-clear-confirm")).has_value());
  ASSERT_TRUE(page().wait_present(hook("history-empty")).has_value());
  EXPECT_TRUE(wait_until([] { return desktop().history().empty(); }, MainWindowDesktop::kDeadline));
  EXPECT_TRUE(page().wait_present(hook("history-clear"), false).has_value());
}

TEST_F(MainWindowE2E, TheArmedClearCacheIsSharedWithTheHistoryAndClearsRowsRecordingsAndLogFiles) {
  auto store = desktop().history_store();
  for (const char* text : {"Kept until the cache is cleared.", "This one too."}) {
    ASSERT_TRUE(store->add_entry(text, "official-asr", 1200, std::nullopt).has_value());
  }
  const auto recording = desktop().data_dir() / "audio" / "old.wav";
  const auto stray_log = desktop().data_dir() / "velloquent-old.log";
  write_file(recording, "RIFF");
  write_file(stray_log, "an old log\n");
  const std::string settings_before = read_file(desktop().data_dir() / "settings.json");
  // The page reads the history it has not been told about when it loads.
  ASSERT_TRUE(desktop().session().execute("window.__e2eOldDocument = true; location.reload(); return true;"));
  ASSERT_TRUE(desktop().app().wait_for("return window.__e2eOldDocument === undefined && "
                                       "document.querySelectorAll('[data-testid=\"history-entry\"]').length === 2;"));

  // Armed in the settings, armed in the history too; nothing is removed yet.
  ASSERT_TRUE(page().open_settings().has_value());
  ASSERT_TRUE(page().click(hook("clear-cache")).has_value());
  ASSERT_TRUE(page().wait_present(hook("clear-cache-confirm")).has_value());
  ASSERT_TRUE(page().wait_present(hook("clear-cache-cancel")).has_value());
  ASSERT_TRUE(desktop().click_tray_item("history"));
  ASSERT_TRUE(page().wait_present(hook("history-clear-confirm")).has_value());
  EXPECT_TRUE(page().wait_present(hook("history-clear"), false).has_value());
  EXPECT_EQ(desktop().history().size(), 2u);

  ASSERT_TRUE(desktop().click_tray_item("settings"));
  ASSERT_TRUE(page().click(hook("clear-cache-confirm")).has_value());
  ASSERT_TRUE(wait_until([] { return desktop().history().empty(); }, MainWindowDesktop::kDeadline));
  EXPECT_TRUE(wait_until([&] { return !std::filesystem::exists(stray_log); }, MainWindowDesktop::kDeadline));
  EXPECT_FALSE(std::filesystem::exists(recording));
  EXPECT_EQ(read_file(desktop().data_dir() / "settings.json"), settings_before);
  EXPECT_FALSE(desktop().log_text().empty()) << "the logs folder stays";
  ASSERT_TRUE(page().wait_present(hook("clear-cache")).has_value());
  ASSERT_TRUE(page().back_to_history().has_value());
  EXPECT_TRUE(page().wait_present(hook("history-empty")).has_value());
}

TEST_F(MainWindowE2E, TheThreeViewsAreDrawnInTheDarkScheme) {
  auto store = desktop().history_store();
  for (const char* text : {"An entry for the dark screenshots.", "Another one, a little longer than the first."}) {
    ASSERT_TRUE(store->add_entry(text, "official-asr", 4200, std::nullopt).has_value());
  }
  start(kDarkScheme);
  ASSERT_TRUE(setup_error_.empty()) << setup_error_;
  auto cards = page().wait_for_cards([](const auto& shown) { return shown.size() == 2; });
  ASSERT_TRUE(cards.has_value()) << cards.error();
  check_the_three_views(kDarkScheme);
}

}  // namespace
}  // namespace velloquent::testing
