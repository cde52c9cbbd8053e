// The overlay page in the real webview of the real velloquent, driven through WebKitWebDriver and
// the automation mode, on a private X session and sound server, with takes held by real X key events
// (xdotool) against the local recognition service. What the page shows is read through the webview
// and checked again in screenshots compared on layout; the screenshots stay in the build tree.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "pages_fixture.h"
#include "support/app/desktop_tools.h"

namespace velloquent::testing {
namespace {

// The overlay's size in CSS pixels and its body's corner radius.
constexpr int kOverlayWidth = 320;
constexpr int kOverlayHeight = 48;
constexpr int kCornerRadius = 14;
// Where the level bars are drawn: the body's 16 px padding, then a 56 px canvas.
constexpr int kBarsLeft = 16;
constexpr int kBarsRight = 16 + 56;
// The service holds its answer this long after the release, so that the waiting state can be seen.
constexpr int kAnswerDelayMs = 4000;
// The position save follows the last move by this much.
constexpr double kSaveDebounceMs = 300;
// The overlay's texts of the French table.
constexpr std::string_view kFrenchListening = "À l'écoute...";
constexpr std::string_view kFrenchTooShort = "Trop court";

// Page scripts (function bodies run in the overlay).
constexpr const char* kPlaceholderText =
    "const p = document.querySelector('.overlay-body .interim-placeholder'); return p ? p.textContent : null;";
// The half-heights of the 18 level bars as drawn on the canvas, in CSS pixels.
constexpr const char* kBarHeights = R"JS(
  const c = document.querySelector('.overlay-body canvas.wave-canvas');
  if (!c || !c.width) return null;
  const scale = c.width / 56;
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  const out = [];
  for (let i = 0; i < 18; i++) {
    const x = Math.floor((3 * i + 1) * scale);
    let inked = 0;
    for (let y = 0; y < c.height; y++) { if (d[(y * c.width + x) * 4 + 3] > 0) inked++; }
    out.push(inked / scale / 2);
  }
  return out;)JS";
// Records the page's position saves and the window's moves, for the drag.
constexpr const char* kRecordSaves = R"JS(
  const b = window.__VELLOQUENT__;
  window.__e2eSaves = []; window.__e2eMoves = [];
  const invoke = b.invoke;
  b.invoke = function (cmd, args) {
    if (cmd === 'save_overlay_position') window.__e2eSaves.push({ args: args, t: performance.now() });
    return invoke.apply(this, arguments);
  };
  b.window.onMoved(function (e) { window.__e2eMoves.push({ p: e.payload, t: performance.now() }); });
  return true;)JS";
// Sends the name of every event the overlay's page is handed to the main window's page over a
// broadcast channel, so that it can be read after the overlay's window is gone.
constexpr const char* kReportEvents = R"JS(
  const channel = new BroadcastChannel('e2e-overlay');
  const b = window.__VELLOQUENT__;
  const deliver = b.__event;
  b.__event = function (event, payload) {
    if (!event.startsWith('velloquent://')) channel.postMessage({ event: event });
    return deliver.apply(this, arguments);
  };
  return true;)JS";
// The notice's text box and the content box of the area that holds it.
constexpr const char* kTooShortGeometry = R"JS(
  const p = document.querySelector('.overlay-body .interim-area .interim-placeholder');
  if (!p || p.textContent !== 'Too short') return null;
  const area = p.parentElement, a = area.getBoundingClientRect(), t = p.getBoundingClientRect();
  const cs = getComputedStyle(area);
  const left = parseFloat(cs.paddingLeft), right = parseFloat(cs.paddingRight);
  const top = parseFloat(cs.paddingTop), bottom = parseFloat(cs.paddingBottom);
  return { text: { x: t.x, y: t.y, w: t.width, h: t.height },
           box: { x: a.x + left, y: a.y + top, w: a.width - left - right, h: a.height - top - bottom },
           canvas: document.querySelector('canvas') !== null };)JS";
constexpr const char* kCollectReports = R"JS(
  window.__e2eReports = [];
  const channel = new BroadcastChannel('e2e-overlay');
  channel.onmessage = (m) => window.__e2eReports.push(m.data);
  window.__e2eChannel = channel;
  return true;)JS";

class OverlayE2E : public PagesE2E {};

class OverlaySchemes : public OverlayE2E, public ::testing::WithParamInterface<Scheme> {};

TEST_P(OverlaySchemes, LevelBarsMoveWithTheVoiceAndTheInterimTextShowsThenFiveDotsAfterRelease) {
  const Scheme scheme = GetParam();
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_audio(16000, {{{"send", interim("hello wor")}}}),
                on_request("StopTranscription", {{{"delay_ms", kAnswerDelayMs}},
                                                 {{"send", sentence("Hello world.")}},
                                                 {{"send", kCompleted}}})}}});
  start_app(scheme);
  const auto samples = speech_samples_48k("hello world, the level bars follow this voice for a while", root());
  hold_key_and_enter_overlay();
  // Before any voice: the placeholder.
  auto listening = app_->wait_for(kPlaceholderText);
  ASSERT_TRUE(listening.has_value()) << listening.error();
  EXPECT_EQ(*listening, "Listening...");

  auto feeding = std::async(std::launch::async, [&] { return pulse_->feed_source(samples); });
  // The bars follow the level: two readings differ, and some bar is above the 1.5 px floor.
  auto moving = app_->wait_for(std::string("const h = (() => {") + kBarHeights + R"JS(})();
      if (!h) return null;
      const before = window.__e2eBars; window.__e2eBars = h;
      return before !== undefined && JSON.stringify(before) !== JSON.stringify(h) && Math.max(...h) > 3 ? h : null;)JS");
  ASSERT_TRUE(moving.has_value()) << moving.error();
  auto text = app_->wait_for(R"JS(
      const t = document.querySelector('.overlay-body .interim-area .interim-text');
      return t && t.textContent === 'hello wor' &&
             document.querySelector('.overlay-body .interim-area .interim-cursor') !== null;)JS");
  ASSERT_TRUE(text.has_value()) << text.error() << log_text();
  // The screenshot: the bars at the left, the text to their right.
  const auto recording = screenshot("overlay-recording-" + scheme.name, 3, kCornerRadius);
  EXPECT_EQ(recording.width, kOverlayWidth);
  EXPECT_EQ(recording.height, kOverlayHeight);
  expect_scheme(recording, scheme);
  ASSERT_GE(recording.columns.size(), 2u) << describe(recording);
  EXPECT_GE(recording.columns.front().left, kBarsLeft - 1) << describe(recording);
  EXPECT_LE(recording.columns.front().right, kBarsRight + 1) << describe(recording);
  EXPECT_GT(recording.columns.back().left, kBarsRight) << describe(recording);
  ASSERT_TRUE(feeding.get());

  // Release: the five dots replace bars and text until the answer comes.
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  auto dots = app_->wait_for(R"JS(
      return document.querySelectorAll('.overlay-body .transcribing-dots .dot').length === 5 &&
             !document.querySelector('canvas') && !document.querySelector('.interim-text');)JS");
  ASSERT_TRUE(dots.has_value()) << dots.error();
  const auto waiting = screenshot("overlay-transcribing-" + scheme.name, 3, kCornerRadius);
  expect_scheme(waiting, scheme);
  ASSERT_EQ(waiting.columns.size(), 5u) << describe(waiting);
  EXPECT_NEAR(waiting.ink.centre_x(), kOverlayWidth / 2.0, 6) << describe(waiting);
  EXPECT_NEAR(waiting.ink.centre_y(), kOverlayHeight / 2.0, 6) << describe(waiting);
  for (std::size_t i = 1; i < waiting.columns.size(); ++i) {
    const double pitch = waiting.columns[i].centre_x() - waiting.columns[i - 1].centre_x();
    EXPECT_NEAR(pitch, 15, 3) << describe(waiting);  // 5 px dots, 10 px apart
  }
  release_and_wait_for_the_end();
}

TEST_P(OverlaySchemes, AShortTakeShowsTooShort) {
  const Scheme scheme = GetParam();
  start_peer(kQuietService);
  start_app(scheme);
  ASSERT_TRUE(app_->session().execute(kCollectReports).has_value());

  // A take without voice is too short. Its overlay closes right after the notice is sent, so the page
  // reports the events it is handed to the main window's page, where they can be read afterwards.
  hold_key_and_enter_overlay();
  ASSERT_TRUE(app_->session().execute(kReportEvents).has_value());
  ASSERT_TRUE(app_->switch_to_main());
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording too short ("); }, kTakeDeadline)) << log_text();
  auto events = app_->wait_for(
      "const e = window.__e2eReports.map((r) => r.event);"
      "return e.includes('recording-too-short') ? e : null;");
  ASSERT_TRUE(events.has_value()) << events.error();
  EXPECT_EQ(*events, json::array({"transcribing", "recording-too-short"}));

  // What the page shows for that event, in the page of a live take handed the same event.
  hold_key_and_enter_overlay();
  ASSERT_TRUE(
      app_->session().execute("window.__VELLOQUENT__.__event('recording-too-short', null); return true;").has_value());
  auto shown = app_->wait_for(kTooShortGeometry);
  ASSERT_TRUE(shown.has_value()) << shown.error();
  const auto& text = (*shown)["text"];
  const auto& box = (*shown)["box"];
  // Centred on both axes of the notice area, which fills the body.
  EXPECT_NEAR(text["x"].get<double>() + text["w"].get<double>() / 2,
              box["x"].get<double>() + box["w"].get<double>() / 2, 1)
      << shown->dump();
  EXPECT_NEAR(text["y"].get<double>() + text["h"].get<double>() / 2,
              box["y"].get<double>() + box["h"].get<double>() / 2, 1)
      << shown->dump();
  EXPECT_EQ((*shown)["canvas"], false) << shown->dump();
  const auto layout = screenshot("overlay-too-short-" + scheme.name, 1, kCornerRadius);
  expect_scheme(layout, scheme);
  ASSERT_FALSE(layout.empty());
  const double centre_x = box["x"].get<double>() + box["w"].get<double>() / 2;
  EXPECT_NEAR(layout.ink.centre_x(), centre_x, 3) << describe(layout);
  EXPECT_NEAR(layout.ink.centre_y(), kOverlayHeight / 2.0, 3) << describe(layout);
  EXPECT_LT(layout.ink.width(), kOverlayWidth / 2) << describe(layout);
  release_and_wait_for_the_end();
}

INSTANTIATE_TEST_SUITE_P(Schemes, OverlaySchemes, ::testing::Values(kLightScheme, kDarkScheme),
                         [](const ::testing::TestParamInfo<Scheme>& p) { return p.param.name; });

// Where the X server has the top-level window id (its frame's place), from xdotool.
std::optional<std::pair<int, int>> x_window_position(const std::string& id,
                                                     const std::map<std::string, std::string>& env) {
  const auto geometry = run_tool({"xdotool", "getwindowgeometry", id}, env);
  int x = 0;
  int y = 0;
  const auto at = geometry.out.find("Position: ");
  if (geometry.status != 0 || at == std::string::npos ||
      std::sscanf(geometry.out.c_str() + at, "Position: %d,%d", &x, &y) != 2) {
    return std::nullopt;
  }
  return std::pair{x, y};
}

// The overlay's outer position as the page reads it, in the session's current window.
std::expected<std::pair<int, int>, std::string> overlay_position(WebDriverSession& session) {
  auto pos = session.execute_async(
      "const done = arguments[0]; window.__VELLOQUENT__.window.outerPosition().then(done, () => done(null));");
  if (!pos) return std::unexpected(pos.error());
  if (!pos->is_object()) return std::unexpected("no position: " + pos->dump());
  return std::pair{(*pos)["x"].get<int>(), (*pos)["y"].get<int>()};
}

// Waits until the page has recorded a move and the window then stayed put for a while (a save would
// have followed the last move long before); the recorded saves and moves.
constexpr const char* kQuietAfterMoves = R"JS(
  const m = window.__e2eMoves, s = window.__e2eSaves;
  if (!m.length) return null;
  const last = m[m.length - 1];
  return performance.now() - last.t > 1500 ? { saves: s, moves: m } : null;)JS";

TEST_F(OverlayE2E, DraggingTheOverlayStoresItsPlaceAfterTheLastMoveAndTheNextTakeOpensThere) {
  start_peer(kQuietService);
  start_app(kLightScheme);
  hold_key_and_enter_overlay();
  ASSERT_TRUE(app_->session().execute(kRecordSaves).has_value());
  const auto start = overlay_position(app_->session());
  ASSERT_TRUE(start.has_value()) << start.error();
  const auto [x0, y0] = *start;

  // A real drag: the pointer presses on the body; once the window follows it (the window manager
  // has taken the drag the page asked for), one input sequence moves it in steps and lets go. The
  // window manager tells the window where it is only at the end of a drag, so whether the window
  // follows is read from the X server.
  const auto windows = visible_windows(app_->pid(), "^$", x_->environment());
  ASSERT_EQ(windows.size(), 1u) << "the overlay alone is shown during a take";
  ASSERT_EQ(x_window_position(windows[0], x_->environment()), std::optional(std::pair(x0, y0)));
  ASSERT_TRUE(xdotool({"mousemove", std::to_string(x0 + kOverlayWidth / 2), std::to_string(y0 + kOverlayHeight / 2)}));
  ASSERT_TRUE(xdotool({"mousedown", "1"}));
  ASSERT_TRUE(wait_until(
      [&] {
        return xdotool({"mousemove_relative", "--", "-1", "0"}) &&
               x_window_position(windows[0], x_->environment()) != std::optional(std::pair(x0, y0));
      },
      kTakeDeadline, 50ms))
      << "the window never followed the pointer";
  std::vector<std::string> drag;
  for (int step = 0; step < 10; ++step) drag.insert(drag.end(), {"mousemove_relative", "--", "-20", "-30"});
  drag.insert(drag.end(), {"mouseup", "1"});
  ASSERT_TRUE(xdotool(drag));

  // Saves come only after the moves have been quiet for a while: the last one stores the final
  // place. How the moves were paced (a busy machine may hold one back) decides how many saves.
  auto saved = app_->wait_for(R"JS(
      const m = window.__e2eMoves, s = window.__e2eSaves;
      if (!m.length || !s.length) return null;
      const last = m[m.length - 1];
      return performance.now() - last.t > 1500 && s[s.length - 1].t > last.t ? { saves: s, moves: m } : null;)JS",
                              kTakeDeadline);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const auto& saves = (*saved)["saves"];
  const auto& moves = (*saved)["moves"];
  for (const auto& save : saves) {
    const double t = save["t"].get<double>();
    const json* before = nullptr;
    for (const auto& move : moves) {
      if (move["t"].get<double>() <= t) before = &move;
    }
    ASSERT_NE(before, nullptr) << saved->dump();
    EXPECT_GE(t - (*before)["t"].get<double>(), kSaveDebounceMs - 1) << saved->dump();
    EXPECT_DOUBLE_EQ(save["args"]["x"].get<double>(), (*before)["p"]["x"].get<double>()) << saved->dump();  // scale 1
    EXPECT_DOUBLE_EQ(save["args"]["y"].get<double>(), (*before)["p"]["y"].get<double>()) << saved->dump();
  }
  const auto& last_move = moves.back();
  const double x = saves.back()["args"]["x"].get<double>();
  const double y = saves.back()["args"]["y"].get<double>();
  EXPECT_DOUBLE_EQ(x, last_move["p"]["x"].get<double>());
  EXPECT_DOUBLE_EQ(y, last_move["p"]["y"].get<double>());
  EXPECT_LT(x, x0 - 100) << saved->dump();
  EXPECT_LT(y, y0 - 100) << saved->dump();
  release_and_wait_for_the_end();

  // Stored as fractions of the screen (1280 x 800)...
  const auto stored = settings::get_settings();
  ASSERT_TRUE(stored.overlay_rx.has_value() && stored.overlay_ry.has_value());
  EXPECT_NEAR(*stored.overlay_rx, x / 1280.0, 1e-6);
  EXPECT_NEAR(*stored.overlay_ry, y / 800.0, 1e-6);
  // ...and the next take opens there.
  hold_key_and_enter_overlay();
  const auto next = overlay_position(app_->session());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_NEAR(next->first, x, 1);
  EXPECT_NEAR(next->second, y, 1);
  release_and_wait_for_the_end();
}

// Openbox moves a window on Alt + drag itself, takes the press, and tells the window where it is
// only once the button is up. The user drags while the overlay waits for the answer (during the take
// right Ctrl is held, and openbox's Alt + drag wants Alt alone). The place is stored all the same, and
// the next take opens there. Should the press reach the page all the same, the page's document keeps
// it from the page's own handlers: the window manager's drag alone moves the window.
constexpr int kHeldAnswerMs = 20000;
// The take's end after that held answer.
constexpr auto kHeldAnswerEndDeadline = 60s;
TEST_F(OverlayE2E, AnAltDragTheWindowManagerCarriesStoresThePlaceAndTheNextTakeOpensThere) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_request("StopTranscription", {{{"delay_ms", kHeldAnswerMs}},
                                                 {{"send", sentence("Moved.")}},
                                                 {{"send", kCompleted}}})}}});
  start_app(kLightScheme);
  // The take ends once the held answer has come; the session goes back to the main window.
  const auto wait_for_the_held_answer = [&] {
    ASSERT_TRUE(wait_until(
        [&] {
          auto handles = app_->session().window_handles();
          return handles && handles->size() == 1;
        },
        kHeldAnswerEndDeadline))
        << log_text();
    ASSERT_TRUE(app_->switch_to_main());
  };
  const auto samples = speech_samples_48k("a take whose overlay is moved while it waits", root());
  hold_key_and_enter_overlay();
  ASSERT_TRUE(pulse_->feed_source(samples));
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(app_->wait_for("return document.querySelectorAll('.overlay-body .transcribing-dots .dot').length === 5;")
                  .has_value());
  ASSERT_TRUE(app_->session().execute(kRecordSaves).has_value());
  ASSERT_TRUE(app_->session().execute(R"JS(
      window.__e2ePresses = 0; window.__e2eDragsAsked = 0;
      const w = window.__VELLOQUENT__.window, ask = w.startDragging;
      w.startDragging = function () { window.__e2eDragsAsked++; return ask.apply(this, arguments); };
      for (const type of ['pointerdown', 'pointerup', 'mousedown', 'mouseup']) {
        window.addEventListener(type, (e) => {
          if (type === 'pointerdown') window.__e2ePresses++;
          e.stopImmediatePropagation();
        }, true);
      }
      return true;)JS")
                  .has_value());
  const auto start = overlay_position(app_->session());
  ASSERT_TRUE(start.has_value()) << start.error();
  const auto [x0, y0] = *start;
  const auto windows = visible_windows(app_->pid(), "^$", x_->environment());
  ASSERT_EQ(windows.size(), 1u) << "the overlay alone is shown during a take";

  ASSERT_TRUE(xdotool({"mousemove", std::to_string(x0 + kOverlayWidth / 2), std::to_string(y0 + kOverlayHeight / 2)}));
  ASSERT_TRUE(xdotool({"keydown", "alt", "mousedown", "1"}));
  const auto let_go = [&] { xdotool({"mouseup", "1", "keyup", "alt"}); };
  const bool follows = wait_until(
      [&] {
        return xdotool({"mousemove_relative", "--", "-1", "0"}) &&
               x_window_position(windows[0], x_->environment()) != std::optional(std::pair(x0, y0));
      },
      kTakeDeadline, 50ms);
  if (!follows) let_go();
  ASSERT_TRUE(follows) << "the window manager never moved the window";
  std::vector<std::string> drag;
  for (int step = 0; step < 10; ++step) drag.insert(drag.end(), {"mousemove_relative", "--", "-20", "-30"});
  drag.insert(drag.end(), {"mouseup", "1", "keyup", "alt"});
  ASSERT_TRUE(xdotool(drag));

  auto saved = app_->wait_for(R"JS(
      const m = window.__e2eMoves, s = window.__e2eSaves;
      if (!m.length || !s.length) return null;
      const last = m[m.length - 1];
      return performance.now() - last.t > 1500 && s[s.length - 1].t > last.t
          ? { saves: s, moves: m, drags: window.__e2eDragsAsked, presses: window.__e2ePresses } : null;)JS",
                              kTakeDeadline);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ((*saved)["drags"], 0) << "the page asked for no drag of its own";
  EXPECT_EQ((*saved)["presses"], 0) << "the window manager took the press";
  const auto& last_move = (*saved)["moves"].back();
  EXPECT_EQ(last_move["p"]["pointerHeld"], true) << saved->dump();
  const double x = (*saved)["saves"].back()["args"]["x"].get<double>();
  const double y = (*saved)["saves"].back()["args"]["y"].get<double>();
  EXPECT_DOUBLE_EQ(x, last_move["p"]["x"].get<double>());  // scale 1
  EXPECT_DOUBLE_EQ(y, last_move["p"]["y"].get<double>());
  EXPECT_LT(x, x0 - 100) << saved->dump();
  EXPECT_LT(y, y0 - 100) << saved->dump();
  wait_for_the_held_answer();

  const auto stored = settings::get_settings();
  ASSERT_TRUE(stored.overlay_rx.has_value() && stored.overlay_ry.has_value());
  EXPECT_NEAR(*stored.overlay_rx, x / 1280.0, 1e-6);
  EXPECT_NEAR(*stored.overlay_ry, y / 800.0, 1e-6);
  hold_key_and_enter_overlay();
  const auto next = overlay_position(app_->session());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_NEAR(next->first, x, 1);
  EXPECT_NEAR(next->second, y, 1);
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  wait_for_the_held_answer();
}

// The window manager places the open overlay late, once elsewhere or first at the screen's corner
// and then where it was asked to be, maybe after the user clicked the overlay without moving it:
// neither is the user's move, so no place is stored and the next overlay opens at the default place
// again.
struct LatePlacement {
  std::string name;
  std::vector<std::pair<int, int>> steps;  // where the window manager puts the window, in turn
  bool click_first = false;                 // a click on the overlay before the placement
};

constexpr std::pair<int, int> kAwayFromEveryStep{200, 240};

class OverlayLatePlacement : public OverlayE2E, public ::testing::WithParamInterface<LatePlacement> {};

TEST_P(OverlayLatePlacement, StoresNoPlaceAndTheNextTakeOpensAtTheDefaultPlace) {
  const auto& placement = GetParam();
  start_peer(kQuietService);
  start_app(kLightScheme);
  hold_key_and_enter_overlay();
  ASSERT_TRUE(app_->session().execute(kRecordSaves).has_value());
  const auto opened = overlay_position(app_->session());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  // Centred, 80 points above the lower edge of the 1280 x 800 screen.
  EXPECT_EQ(*opened, std::pair(480, 672));

  const auto windows = visible_windows(app_->pid(), "^$", x_->environment());
  ASSERT_EQ(windows.size(), 1u) << "the overlay alone is shown during a take";
  if (placement.click_first) {
    // The press reaches the page, which asks for a drag; once the drag has been asked for, the
    // button comes up without a move, which ends the drag where it began.
    ASSERT_TRUE(app_->session().execute(R"JS(
        const w = window.__VELLOQUENT__.window, ask = w.startDragging;
        window.__e2eDragsAsked = 0;
        w.startDragging = function () {
          return ask.apply(this, arguments).finally(() => { window.__e2eDragsAsked++; });
        };
        return true;)JS").has_value());
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(opened->first + kOverlayWidth / 2),
                         std::to_string(opened->second + kOverlayHeight / 2), "mousedown", "1"}));
    const bool asked = app_->wait_for("return window.__e2eDragsAsked === 1;", kTakeDeadline).has_value();
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(asked) << "the press did not ask for a drag";
    // Away from the overlay, so that the placement does not bring the window under the pointer; the
    // window stays where it was.
    ASSERT_TRUE(xdotool({"mousemove", "20", "20"}));
    ASSERT_EQ(x_window_position(windows[0], x_->environment()), std::optional(*opened));
  }
  // The app tells the page the window's place as it stands when the app handles a move, so a move
  // back to the place the page was last told of, handled only once the window is there again, tells
  // it nothing; the first place the page may be told of is the corner, where the window is made
  // before the window manager places it. The window first goes where no step puts it, which the page
  // is told of once the app has handled every move before it.
  std::vector<std::pair<int, int>> steps{kAwayFromEveryStep};
  steps.insert(steps.end(), placement.steps.begin(), placement.steps.end());
  for (const auto& [x, y] : steps) {
    const auto before = app_->session().execute("return window.__e2eMoves.length;");
    ASSERT_TRUE(before.has_value()) << before.error();
    // A configure request that the window manager carries out, as when it places a window.
    ASSERT_TRUE(xdotool({"windowmove", "--sync", windows[0], std::to_string(x), std::to_string(y)}));
    // The page has been told of this place before the window manager moves it on.
    auto seen = app_->wait_for("return window.__e2eMoves.slice(" + std::to_string(before->get<int>()) +
                                   ").some((e) => e.p.x === " + std::to_string(x) + " && e.p.y === " +
                                   std::to_string(y) + ");",
                               kTakeDeadline);
    if (!seen) {
      const auto moves = app_->session().execute("return window.__e2eMoves;");
      const auto now = x_window_position(windows[0], x_->environment());
      FAIL() << seen.error() << "\nmoves the page was told of: " << (moves ? moves->dump() : moves.error())
             << "\nthe window is at "
             << (now ? std::to_string(now->first) + "," + std::to_string(now->second) : std::string("no place"));
    }
  }
  auto quiet = app_->wait_for(kQuietAfterMoves, kTakeDeadline);
  ASSERT_TRUE(quiet.has_value()) << quiet.error();
  EXPECT_EQ((*quiet)["saves"], json::array()) << quiet->dump();
  release_and_wait_for_the_end();

  const auto stored = settings::get_settings();
  EXPECT_FALSE(stored.overlay_rx.has_value());
  EXPECT_FALSE(stored.overlay_ry.has_value());
  hold_key_and_enter_overlay();
  const auto next = overlay_position(app_->session());
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(*next, std::pair(480, 672));
  release_and_wait_for_the_end();
}

INSTANTIATE_TEST_SUITE_P(
    WindowManager, OverlayLatePlacement,
    ::testing::Values(LatePlacement{"Elsewhere", {{100, 120}}},
                      LatePlacement{"AtTheCornerThenInPlace", {{0, 0}, {480, 672}}},
                      LatePlacement{"ElsewhereAfterAClickOnTheOverlay", {{100, 120}}, true}),
    [](const ::testing::TestParamInfo<LatePlacement>& p) { return p.param.name; });

TEST_F(OverlayE2E, AStoredFrenchInterfaceLanguageShowsTheFrenchOverlayTexts) {
  change_settings([](auto& s) { s.ui_language = "fr"; });
  start_peer(kQuietService);
  start_app(kLightScheme);
  hold_key_and_enter_overlay();
  const auto placeholder_is = [](std::string_view text) {
    return std::string("const t = (() => {") + kPlaceholderText + "})(); return t === " + json(std::string(text)).dump() +
           ";";
  };
  auto listening = app_->wait_for(placeholder_is(kFrenchListening));
  EXPECT_TRUE(listening.has_value()) << listening.error();
  ASSERT_TRUE(
      app_->session().execute("window.__VELLOQUENT__.__event('recording-too-short', null); return true;").has_value());
  auto too_short = app_->wait_for(placeholder_is(kFrenchTooShort));
  EXPECT_TRUE(too_short.has_value()) << too_short.error();
  release_and_wait_for_the_end();
}

}  // namespace
}  // namespace velloquent::testing
