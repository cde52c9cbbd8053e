// Delivery end to end on more desktops: the real velloquent on a private X session and sound server,
// right Ctrl held (xdotool) over espeak-ng speech, the local recognition service answering each take
// with a given final text.
//   - Monitors: two RandR monitors set with `xrandr --setmonitor` on a wide Xvfb screen, the primary
//     (the one with the output, which GDK reports) not at the screen's origin; the overlay opens on
//     the pointer's monitor, at the place the screen under the pointer gives in root coordinates.
//   - Tk: a Tk entry, whose window names no process (_NET_WM_PID), is in front at the press; the user
//     moves the focus to another window during the take; the text arrives in the entry all the same.
//   - Java: a Swing field typed into directly; characters beyond U+FFFF, which AWT takes as no key,
//     arrive exactly, the user's clipboard is theirs again afterwards, and the log claims as typed
//     only the characters that were.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_fields.h"
#include "settings/settings.h"
#include "support/app/app_desktop.h"
#include "support/app/desktop_tools.h"
#include "support/app/service_script.h"
#include "support/host_output.h"
#include "support/process.h"
#include "target_app.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartDeadline = 60s;
constexpr auto kTextDeadline = 30s;

// One start of velloquent on a desktop whose takes get the service's texts in order.
class Dictation {
 public:
  Dictation(AppDesktop& desktop, const std::vector<std::string>& texts,
            const std::function<void(settings::AppSettings&)>& edit,
            const std::map<std::string, std::string>& extra_env = {})
      : desktop_(desktop) {
    home_.adopt();
    home_.change_settings(edit);
    json connections = json::array();
    for (const auto& text : texts) {
      connections.push_back(
          {{"rules",
            {on_request("StartTranscription", {{{"send", kStarted}}}),
             on_request("StopTranscription", {{{"send", sentence(text)}}, {{"send", kCompleted}}})}}});
    }
    peer_ = home_.serve({{"connections", connections}});
    auto env = home_.environment(desktop);
    for (const auto& [name, value] : extra_env) env[name] = value;
    app_ = home_.launch({std::getenv("VELLOQUENT_EXE")}, env);
  }
  ~Dictation() {
    desktop_.xdotool({"keyup", "Control_R"});
    if (app_.running()) app_.stop();
  }

  bool started() { return home_.wait_started(kStartDeadline); }
  AppHome& home() { return home_; }
  pid_t pid() const { return app_.pid(); }

  // Right Ctrl goes down; returns once the take records.
  bool press() {
    const int before = home_.count_logged("Recording started");
    return desktop_.xdotool({"keydown", "Control_R"}) &&
           wait_until([&] { return home_.count_logged("Recording started") > before; }, kStartDeadline);
  }
  // The speech goes in, then the key comes up; returns once the take's entry is stored.
  bool release() {
    static const std::vector<std::int16_t> samples = home_.speech("dictating on another desktop");
    const auto stored = home_.history().size();
    return desktop_.pulse().feed_source(samples) && desktop_.xdotool({"keyup", "Control_R"}) &&
           wait_until([&] { return home_.history().size() > stored; }, kTextDeadline);
  }

 private:
  AppDesktop& desktop_;
  AppHome home_;
  std::unique_ptr<peer::Peer> peer_;
  Child app_;
};

std::optional<std::pair<int, int>> window_position(const std::string& id,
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

// ---------------------------------------------------------------------------------------------
// Monitors.

// A RandR monitor as `xrandr --setmonitor` takes it; with_output gives it the screen's one output,
// which makes it the one GDK reports (and its primary).
struct Monitor {
  const char* name;
  const char* geometry;  // "w/mmw x h/mmh + x + y"
  bool with_output;
};

struct MonitorCase {
  const char* name;
  std::vector<Monitor> monitors;
  std::pair<int, int> pointer;
  std::optional<std::pair<double, double>> saved;  // overlay_rx, overlay_ry
  std::pair<int, int> expected;                    // the overlay's root position, in pixels
  int scale = 1;                                   // GDK_SCALE of the app
};
void PrintTo(const MonitorCase& c, std::ostream* out) { *out << c.name; }

// The Xvfb screen the layouts share.
constexpr const char* kWideScreen = "2560x1600x24";

class MonitorsE2E : public ::testing::TestWithParam<MonitorCase> {
 protected:
  static void SetUpTestSuite() {
    AppDesktop::Options options;
    options.x.screen = kWideScreen;
    desktop_ = new AppDesktop(options);
  }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    if (find_program("xrandr").empty()) GTEST_SKIP() << "needs xrandr (scripts/install-deps.sh installs it)";
  }
  void TearDown() override {
    for (const auto& m : GetParam().monitors) run_tool({"xrandr", "--delmonitor", m.name}, env());
  }
  std::map<std::string, std::string> env() const { return desktop_->x().environment(); }
  std::string monitors_now() const { return run_tool({"xrandr", "--listmonitors"}, env()).out; }

  static inline AppDesktop* desktop_ = nullptr;
};

TEST_P(MonitorsE2E, OverlayOpensOnThePointersMonitorAtItsPlace) {
  const auto& c = GetParam();
  for (const auto& m : c.monitors) {
    const auto set = run_tool({"xrandr", "--setmonitor", m.name, m.geometry, m.with_output ? "screen" : "none"}, env());
    ASSERT_EQ(set.status, 0) << "xrandr --setmonitor " << m.name;
  }
  ASSERT_TRUE(wait_until(
      [&] {
        const auto now = monitors_now();
        return now.find("Monitors: " + std::to_string(c.monitors.size())) != std::string::npos;
      },
      kTextDeadline))
      << monitors_now();
  ASSERT_TRUE(desktop_->xdotool(
      {"mousemove", std::to_string(c.pointer.first), std::to_string(c.pointer.second)}));

  std::map<std::string, std::string> scale_env;
  if (c.scale != 1) scale_env["GDK_SCALE"] = std::to_string(c.scale);
  Dictation d(
      *desktop_, {"Placed."},
      [&](settings::AppSettings& s) {
        s.direct_typing = true;
        if (c.saved) {
          s.overlay_rx = c.saved->first;
          s.overlay_ry = c.saved->second;
        }
      },
      scale_env);
  ASSERT_TRUE(d.started()) << d.home().launch_errors();
  ASSERT_TRUE(d.press()) << d.home().log_text();
  std::optional<std::pair<int, int>> at;
  std::string seen;
  const bool placed = wait_until(
      [&] {
        seen.clear();
        for (const auto& id : visible_windows(d.pid(), "^$", env())) {
          at = window_position(id, env());
          if (at) seen += id + " at " + std::to_string(at->first) + "," + std::to_string(at->second) + " ";
          if (at == c.expected) return true;
        }
        return false;
      },
      kTextDeadline, 50ms);
  EXPECT_TRUE(placed) << "expected the overlay at " << c.expected.first << "," << c.expected.second
                      << "; visible windows: " << seen << "\n" << monitors_now();
  EXPECT_TRUE(d.release()) << d.home().log_text();
}

const std::vector<MonitorCase>& monitor_cases() {
  // Two 1280 x 800 monitors side by side, the primary on the right.
  static const std::vector<Monitor> kPrimaryRight = {{"left", "1280/340x800/210+0+0", false},
                                                     {"right", "1280/340x800/210+1280+0", true}};
  static const std::vector<MonitorCase> table = {
      // name                    monitors       pointer       saved           expected
      {"primary_right", kPrimaryRight, {1500, 300}, std::nullopt, {1760, 672}},
      {"primary_right_saved_place", kPrimaryRight, {2000, 700}, std::pair{0.25, 0.5}, {1600, 400}},
      {"primary_below",
       {{"top", "1280/340x800/210+0+0", false}, {"bottom", "1280/340x800/210+0+800", true}},
       {300, 1000},
       std::nullopt,
       {480, 1472}},
      // A taller primary, lower and to the right of the other.
      {"primary_taller_lower_right",
       {{"left", "1280/340x800/210+0+0", false}, {"right", "1280/340x1024/270+1280+576", true}},
       {1500, 700},
       std::nullopt,
       {1760, 1472}},
      // GDK_SCALE=2: GDK reports the primary as 640 x 400 points at +640+0; the overlay's place in
      // points, (800, 272), is twice that in the root's pixels.
      {"primary_right_scale_2", kPrimaryRight, {1500, 300}, std::nullopt, {1600, 544}, 2},
  };
  return table;
}

INSTANTIATE_TEST_SUITE_P(Layouts, MonitorsE2E, ::testing::ValuesIn(monitor_cases()),
                         [](const ::testing::TestParamInfo<MonitorCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// Target applications: Tk and Java Swing fields.

class FieldsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new AppDesktop();
    apps_dir_ = new TempDir();
  }
  static void TearDownTestSuite() {
    for (auto& [name, app] : apps_) app->stop();
    apps_.clear();
    delete apps_dir_;
    apps_dir_ = nullptr;
    delete desktop_;
    desktop_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
  }
  std::map<std::string, std::string> env() const { return desktop_->x().environment(); }

  // The application, started on first use and kept for the next cases; nullptr when it cannot run
  // (the case is then skipped or failed).
  TargetApp* app(const std::string& key, const std::function<std::unique_ptr<TargetApp>()>& make) {
    auto it = apps_.find(key);
    if (it != apps_.end() && !it->second->running()) {
      it->second->stop();
      apps_.erase(it);
      it = apps_.end();
    }
    if (it == apps_.end()) {
      auto made = make();
      if (const auto missing = made->missing_programs(); !missing.empty()) {
        skip_reason_ = key + " needs " + missing.front() + " (scripts/install-deps.sh installs it)";
        return nullptr;
      }
      const auto dir = apps_dir_->path() / key;
      std::filesystem::create_directories(dir);
      const auto started = made->start({desktop_->x().display(), env(), dir,
                                        std::filesystem::path(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"))});
      if (!started) {
        made->stop();
        ADD_FAILURE() << started.error();
        return nullptr;
      }
      it = apps_.emplace(key, std::move(made)).first;
    }
    return it->second.get();
  }

  // Waits until target holds expected; what it holds in the end.
  static std::string wait_held(TargetApp& target, const std::string& expected) {
    std::string held;
    wait_until(
        [&] {
          const auto now = target.held();
          held = now ? *now : "(" + now.error() + ")";
          return held == expected;
        },
        kTextDeadline, 50ms);
    return held;
  }

  static inline AppDesktop* desktop_ = nullptr;
  static inline TempDir* apps_dir_ = nullptr;
  static inline std::map<std::string, std::unique_ptr<TargetApp>> apps_;
  std::string skip_reason_;
};

// The text the Tk cases dictate: ASCII, accents, a dash, CJK with its punctuation, kana, an emoji.
constexpr const char* kTkText = "Grüße aus Köln, ça va? — 你好，世界。こんにちは 😀 #42 (a+b)=c;";

struct TkCase {
  const char* name;
  bool direct_typing;
};

// The Tk entry is in front at the press and the user then moves to another window: the text goes to
// the entry, and the other window gets nothing.
TEST_F(FieldsE2E, TkEntryWithoutProcessIdGetsTheTextAfterTheFocusMovedAway) {
  for (const TkCase c : {TkCase{"typing", true}, TkCase{"paste", false}}) {
    SCOPED_TRACE(c.name);
    auto* target = app("tk", [] { return make_tk_field("delivery-tk"); });
    if (target == nullptr && !skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
    ASSERT_NE(target, nullptr);
    auto* other = app("tk-other", [] { return make_tk_field("delivery-tk-other"); });
    ASSERT_NE(other, nullptr);

    Dictation d(*desktop_, {kTkText}, [&](settings::AppSettings& s) { s.direct_typing = c.direct_typing; });
    ASSERT_TRUE(d.started()) << d.home().launch_errors();
    ASSERT_TRUE(other->prepare());
    const auto prepared = target->prepare();
    ASSERT_TRUE(prepared) << prepared.error();
    ASSERT_TRUE(d.press()) << d.home().log_text();
    const auto moved = other->prepare();  // the user goes on in the other window
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(d.release()) << d.home().log_text();

    const std::string expected = kTkText;
    const auto held = wait_held(*target, expected);
    EXPECT_EQ(held, expected) << "the Tk entry holds hex " << hex(held) << "\n" << d.home().log_text();
    EXPECT_EQ(*other->held(), "") << "the window the user moved to got the text";
    EXPECT_TRUE(target->window()->in_front()) << "the Tk entry was not brought back to the front";
    EXPECT_FALSE(d.home().logged("No frontmost application found")) << d.home().log_text();
  }
}

// Typed directly into a Swing field: the characters beyond U+FFFF go through the clipboard, which
// holds the user's copy again afterwards.
TEST_F(FieldsE2E, SwingFieldTypedIntoHoldsEveryCharacterAndTheLogClaimsOnlyWhatWasTyped) {
  ASSERT_NE(std::getenv("VELLOQUENT_CLIPBOARD_USER"), nullptr);
  auto* target = app("swing", [] { return make_swing_field(); });
  if (target == nullptr && !skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  ASSERT_NE(target, nullptr);

  // The user's clipboard, owned by a test client offering one text target.
  Child::Options options;
  options.env = env();
  options.stdout_file = apps_dir_->path() / "offer.out";
  auto offer = Child::spawn({std::getenv("VELLOQUENT_CLIPBOARD_USER"), "offer"}, options);
  ASSERT_TRUE(wait_until(
      [&] { return read_file(apps_dir_->path() / "offer.out").find("OFFERED") != std::string::npos; }, kStartDeadline));
  const auto users_clipboard = [&] {
    const auto dump = run_tool({std::getenv("VELLOQUENT_CLIPBOARD_USER"), "dump", "CLIPBOARD", "UTF8_STRING"}, env(),
                               kTextDeadline);
    return dump.out.find("DATA UTF8_STRING 7573657220c3bc20636c6970626f617264") != std::string::npos;
  };
  ASSERT_TRUE(users_clipboard());

  // 18 characters within the BMP, three beyond it: U+1F600, and U+1F44D with its skin tone U+1F3FD.
  const std::string text = "Hi 😀 ça va? 你好 👍🏽 ok!";
  Dictation d(*desktop_, {text}, [](settings::AppSettings& s) { s.direct_typing = true; });
  ASSERT_TRUE(d.started()) << d.home().launch_errors();
  const auto prepared = target->prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  ASSERT_TRUE(d.press()) << d.home().log_text();
  ASSERT_TRUE(d.release()) << d.home().log_text();

  const auto held = wait_held(*target, text);
  EXPECT_EQ(held, text) << "the Swing field holds hex " << hex(held) << "\n     expected hex " << hex(text)
                        << "\n" << d.home().log_text();
  EXPECT_TRUE(wait_until(users_clipboard, kTextDeadline, 100ms)) << "the user's clipboard is not back\n"
                                                                 << d.home().log_text();
  // The typed stretches' lines count only what went as keys.
  const auto log = d.home().log_text();
  const std::regex typed_line("Typed ([0-9]+) characters directly");
  int typed = 0;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), typed_line); it != std::sregex_iterator(); ++it) {
    typed += std::stoi((*it)[1].str());
  }
  EXPECT_EQ(typed, 18) << log;
  offer.stop();
}

}  // namespace
}  // namespace velloquent::testing
