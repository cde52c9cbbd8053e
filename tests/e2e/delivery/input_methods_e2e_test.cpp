// Delivery with an input method on, end to end, as a Chinese user has it: the real velloquent on a
// private X session and sound server, a real fcitx5 (pinyin) or ibus (libpinyin) daemon with its
// engine switched on in the application in front (a GTK 3 entry and a Qt 5 line edit through the
// toolkits' input-method modules, xterm through XIM), and a take typed (direct typing) or pasted. The
// engine is shown on before the take by a control: pinyin typed into the application ("nihao ") must
// arrive as Chinese. After the take the application holds exactly the dictated text, the framework
// has the same engine on, and the control typed once more still arrives as Chinese right behind the
// text: the engine holds nothing back from the take, and it did not swallow the next keys.
//
// The cases of one framework and application share a start of the daemon (with a user folder and a
// session bus of their own), of the application and of velloquent, whose setting for typing is
// changed between takes; the service is told in advance which text each take gets. A take delivered
// as it should never reaches the engine, so the engine has nothing to learn from it that could change
// the next case. A case that fails ends all of them: the next case starts them afresh, with a fresh
// user folder, so that what a failed take left in the engine (text pending, words learned) reaches no
// other case.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "input_methods.h"
#include "settings/settings.h"
#include "support/app/app_desktop.h"
#include "support/app/app_desktop_test.h"
#include "support/app/service_script.h"
#include "support/host_output.h"
#include "support/process.h"
#include "target_app.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// For the app, the application or the daemon to start and a take to begin once the key is down; for
// what a take or a control delivers.
constexpr auto kStartDeadline = 60s;
constexpr auto kTextDeadline = 30s;
constexpr auto kPoll = 20ms;
// What every delivery logs last (typing, paste, and their fallbacks).
constexpr const char* kDeliveredLine = " done: ";

// A sentence of letters, spaces and punctuation, every letter of which the pinyin engines would turn
// into Chinese; and Chinese with its own punctuation among Latin letters, digits and a full stop.
constexpr const char* kAsciiText = "Hello world, this is a test.";
constexpr const char* kMixedText = "你好，世界。Hello 123.";

enum class Mode { Typing, Paste };

struct InputMethodCase {
  Framework framework;
  const char* app;  // gtk, qt, xterm
  Mode mode;
  const char* text;

  std::string name() const {
    return name_of(framework) + "_" + app + (mode == Mode::Typing ? "_typing_" : "_paste_") +
           (text == kAsciiText ? "ascii" : "mixed");
  }
  std::string group() const { return name_of(framework) + "/" + app; }
};
void PrintTo(const InputMethodCase& c, std::ostream* out) { *out << c.name(); }

const std::vector<InputMethodCase>& cases() {
  static const std::vector<InputMethodCase> table = [] {
    std::vector<InputMethodCase> out;
    for (const Framework framework : {Framework::Fcitx5, Framework::Ibus}) {
      for (const char* app : {"gtk", "qt", "xterm"}) {
        for (const Mode mode : {Mode::Typing, Mode::Paste}) {
          for (const char* text : {kAsciiText, kMixedText}) out.push_back({framework, app, mode, text});
        }
      }
    }
    return out;
  }();
  return table;
}

std::unique_ptr<TargetApp> make_app(const std::string& kind) {
  return kind == "xterm" ? make_terminal(kind) : make_toolkit_field(kind);
}

// The daemon, the application and the start of velloquent of one framework and application, for the
// takes of the cases in plan, in that order; take i gets plan[i]'s text from the service.
struct Group {
  std::string name;
  std::vector<std::string> plan;
  std::size_t next = 0;
  std::unique_ptr<InputMethodSession> input_method;
  TempDir app_dir;
  std::unique_ptr<TargetApp> target;
  std::unique_ptr<AppHome> home;
  std::unique_ptr<peer::Peer> peer;
  Child app;

  ~Group() {
    if (app.running()) app.stop();
    if (target) target->stop();
    peer.reset();
    input_method.reset();
  }
};

class InputMethodE2E : public ::testing::TestWithParam<InputMethodCase> {
 protected:
  static void SetUpTestSuite() { desktop_ = new AppDesktop(); }
  static void TearDownTestSuite() {
    group_.reset();
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
    const auto& c = GetParam();
    if (const auto missing = InputMethodSession::missing(c.framework); !missing.empty()) {
      GTEST_SKIP() << name_of(c.framework) << " needs " << missing.front() << " (scripts/install-deps.sh installs it)";
    }
    if (const auto missing = make_app(c.app)->missing_programs(); !missing.empty()) {
      GTEST_SKIP() << c.app << " needs " << missing.front() << " (scripts/install-deps.sh installs it)";
    }
  }

  void TearDown() override {
    desktop_->xdotool({"keyup", "Control_R"});
    if (HasFailure()) group_.reset();
  }

  // The cases of this case's group that this run will run, from this one on, in order.
  std::vector<std::string> plan_from_here() const {
    const auto& c = GetParam();
    std::map<std::string, bool> selected;
    const auto* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    for (int i = 0; i < suite->total_test_count(); ++i) {
      const auto* info = suite->GetTestInfo(i);
      if (info->value_param() != nullptr) selected[info->value_param()] = info->should_run();
    }
    std::vector<std::string> plan;
    bool reached = false;
    for (const auto& other : cases()) {
      if (other.name() == c.name()) reached = true;
      if (!reached || other.group() != c.group()) continue;
      if (const auto it = selected.find(::testing::PrintToString(other)); it != selected.end() && !it->second) continue;
      plan.push_back(other.name());
    }
    return plan;
  }

  bool group_fits() const {
    const auto& c = GetParam();
    return group_ && group_->name == c.group() && group_->next < group_->plan.size() &&
           group_->plan[group_->next] == c.name() && group_->app.running() && group_->target &&
           group_->target->running();
  }

  // The group whose next take is this case's, started anew when there is none: the daemon, then the
  // application on its environment, then velloquent on the same (with its own HOME).
  Group& group() {
    const auto& c = GetParam();
    if (group_fits()) return *group_;
    group_.reset();
    group_ = std::make_unique<Group>();
    auto& g = *group_;
    g.name = c.group();
    g.plan = plan_from_here();
    auto input_method = InputMethodSession::start(c.framework, desktop_->x().environment());
    if (!input_method) {
      ADD_FAILURE() << input_method.error();
      return g;
    }
    g.input_method = std::move(*input_method);
    const auto& user = g.input_method->environment();

    g.target = make_app(c.app);
    const auto started = g.target->start({desktop_->x().display(), user, g.app_dir.path(),
                                          std::filesystem::path(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"))});
    if (!started) {
      ADD_FAILURE() << started.error();
      return g;
    }

    g.home = std::make_unique<AppHome>();
    g.home->adopt();
    json connections = json::array();
    for (const auto& name : g.plan) {
      for (const auto& other : cases()) {
        if (other.name() == name) connections.push_back(sentence_at_stop(other.text));
      }
    }
    g.peer = g.home->serve({{"connections", connections}});
    auto env = g.home->environment(*desktop_);
    for (const auto& [key, value] : user) {
      if (key != "HOME") env[key] = value;
    }
    const int before = g.home->count_logged(kAppStartedLine);
    g.app = g.home->launch({std::getenv("VELLOQUENT_EXE")}, env);
    if (!g.home->wait_started(kStartDeadline, before)) {
      ADD_FAILURE() << "the app did not start: " << g.home->launch_errors();
    }
    return g;
  }

  // Types the control into the application and waits until it holds prefix and the control's
  // Chinese; gives what it holds then.
  std::string control(Group& g, const std::string& prefix) const {
    const std::string expected = prefix + InputMethodSession::kControlText;
    std::string held = "(not typed)";
    if (!desktop_->xdotool({"type", InputMethodSession::kControlKeys})) return held;
    wait_until(
        [&] {
          const auto now = g.target->held();
          held = now ? *now : "(" + now.error() + ")";
          return held == expected;
        },
        kTextDeadline, kPoll);
    return held;
  }

  static inline AppDesktop* desktop_ = nullptr;
  static inline std::unique_ptr<Group> group_;
};

TEST_P(InputMethodE2E, TextArrivesExactlyAndTheEngineStaysOn) {
  const auto& c = GetParam();
  auto& g = group();
  if (HasFailure()) return;
  g.home->adopt();
  g.home->change_settings([&](settings::AppSettings& s) { s.direct_typing = c.mode == Mode::Typing; });

  // The engine on in the application, and turning pinyin into Chinese there.
  auto prepared = g.target->prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  const auto on = g.input_method->switch_on();
  ASSERT_TRUE(on) << on.error();
  const auto before = g.input_method->engine();
  ASSERT_TRUE(before) << before.error();
  const std::string control_before = control(g, "");
  ASSERT_EQ(control_before, InputMethodSession::kControlText)
      << "the engine is not on before the take: " << c.app << " holds hex " << hex(control_before) << "\n"
      << g.input_method->log();

  prepared = g.target->prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  // A delivery's last line: "Direct typing done: ...", "Instant paste done: ..." and their fallbacks.
  const int delivered = g.home->count_logged(kDeliveredLine);
  static const std::vector<std::int16_t> samples = g.home->speech("dictating into a real application");
  ASSERT_TRUE(hold_the_key_over(*desktop_, *g.home, samples, kStartDeadline));
  ++g.next;

  const std::string expected = c.text;
  std::string held;
  const auto read = [&] {
    const auto now = g.target->held();
    held = now ? *now : "(" + now.error() + ")";
    return held == expected;
  };
  wait_until(read, kTextDeadline, kPoll);
  // Once its last line is logged the delivery is over, a held engine given back: nothing more may
  // arrive after the text. (The take is stored before its text goes out, so the history does not say.)
  EXPECT_TRUE(wait_until([&] { return g.home->count_logged(kDeliveredLine) > delivered; }, kTextDeadline))
      << g.home->log_text();
  read();
  EXPECT_EQ(held, expected) << c.app << " holds hex " << hex(held) << "\n     expected hex " << hex(expected) << "\n"
                            << g.home->log_text();

  // The same engine, still on, holding nothing of the take: the control lands right behind the text.
  const auto after = g.input_method->engine();
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(shown(*after), shown(*before));
  const std::string control_after = control(g, held);
  EXPECT_EQ(control_after, held + InputMethodSession::kControlText)
      << "the control after the take: " << c.app << " holds hex " << hex(control_after) << "\n"
      << g.home->log_text();
}

INSTANTIATE_TEST_SUITE_P(RealInputMethods, InputMethodE2E, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<InputMethodCase>& param_info) {
                           return param_info.param.name();
                         });

}  // namespace
}  // namespace velloquent::testing
