// Delivery end to end: the real velloquent on a private X session and sound server, with right Ctrl
// held (xdotool) over espeak-ng speech in the microphone pipe and the local recognition service
// answering the take with a given final text. The text goes to a real application in front, typed
// (direct typing) or pasted, under the keyboard layout the case sets with setxkbmap; what the
// application holds afterwards is read back from it and must be exactly that text. After a paste the
// user's clipboard and primary selection, owned before the take by a test client with several
// targets, are back with every target. A held-up case stops the application's process (SIGSTOP, by
// its own pid) for a while once the first characters show, as a busy machine holds it up while the
// keys keep coming, and lets it go on (SIGCONT): the text must still arrive whole and in order.
//
// One case is one take. The applications stay up across the cases (Chromium starts slowly), and the
// cases of one application and mode share one start of velloquent: the service is told in advance
// which text each of that start's takes gets.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "settings/settings.h"
#include "support/app/app_desktop.h"
#include "support/app/app_desktop_test.h"
#include "support/app/desktop_tools.h"
#include "support/app/service_script.h"
#include "support/host_output.h"
#include "support/process.h"
#include "target_app.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// For the app to start and a take to begin once the key is down; for what a take delivers.
constexpr auto kStartDeadline = 60s;
constexpr auto kTextDeadline = 30s;
// A slow application's fetch after Ctrl+V, and when the history tool reads after an owner change.
constexpr int kLatePasteMs = 800;
constexpr int kHistoryReadMs = 500;
// How long a held-up case stops the application: longer than the rest of the text takes to type, so
// that the keys after the first characters (and the Ctrl+V of a paste among them) wait in its queue
// when it goes on, and well within the 2 s the paste waits for the application to fetch its text.
constexpr auto kHeldUp = 1000ms;

// The text the issue was seen with: ASCII, accents, a dash, CJK with its punctuation, kana, an emoji.
constexpr const char* kMixedText = "Grüße aus Köln, ça va? — 你好，世界。こんにちは 😀 #42 (a+b)=c;";
// Letters that change places between layouts (y/z in German, a/q, z/w in French) and the digits,
// which French gives only with Shift.
constexpr const char* kLayoutText = "yz 0123456789 azerty";

enum class Mode { Typing, Paste };

struct DeliveryCase {
  const char* app;     // gtk, qt, xterm, lxterminal, chromium, firefox, writer, writer-x11, gtk-late
  Mode mode;
  const char* layout;  // for setxkbmap -layout
  const char* text;
  bool history_reader = false;  // a clipboard history tool reads after each owner change
  const char* skip = nullptr;   // why the case does not run
  std::chrono::milliseconds held_up{0};  // the application is stopped this long once text shows

  std::string name() const {
    std::string out = app;
    out += mode == Mode::Typing ? "_typing_" : "_paste_";
    out += layout;
    if (history_reader) out += "_with_history_reader";
    if (held_up.count() > 0) out += "_held_up";
    for (auto& c : out) {
      if (c == '-') c = '_';
    }
    return out;
  }
  std::string group() const { return std::string(app) + (mode == Mode::Typing ? "/typing" : "/paste"); }
};
void PrintTo(const DeliveryCase& c, std::ostream* out) { *out << c.name(); }

// The user's clipboard as clipboard_user offers it, and as its dump shows each target in hex.
struct UserTarget {
  const char* target;
  const char* hex;
};
constexpr UserTarget kUsersClipboard[] = {
    {"UTF8_STRING", "7573657220c3bc20636c6970626f617264"},
    {"text/plain;charset=utf-8", "7573657220c3bc20636c6970626f617264"},
    {"text/html", "3c693e757365723c2f693e20636c6970626f617264"},
    {"application/x-velloquent-user", "000102ff2075736572"},
};

std::string shown(const std::map<std::string, std::string>& selection) {
  std::string out;
  for (const auto& [target, hex] : selection) out += target + "=" + hex + " ";
  return out;
}

// A selection (CLIPBOARD or PRIMARY) as the test client sees it now: its owner's window as
// "(owner)" and each of the user's targets' data in hex.
std::map<std::string, std::string> selection_now(const std::string& selection,
                                                 const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv{std::getenv("VELLOQUENT_CLIPBOARD_USER"), "dump", selection};
  for (const auto& t : kUsersClipboard) argv.push_back(t.target);
  const auto result = run_tool(argv, env, kTextDeadline);
  std::map<std::string, std::string> out;
  std::istringstream in(result.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, target, hex;
    words >> kind >> target >> hex;
    if (kind == "DATA") out[target] = hex;
    if (kind == "OWNER") out["(owner)"] = target;
  }
  return out;
}

// Stops the process for a while and lets it go on; false when there is no such process.
bool hold_up(pid_t pid, std::chrono::milliseconds pause) {
  if (pid <= 0 || ::kill(pid, SIGSTOP) != 0) return false;
  std::this_thread::sleep_for(pause);
  ::kill(pid, SIGCONT);
  return true;
}

std::unique_ptr<TargetApp> make_app(const std::string& kind) {
  if (kind == "gtk" || kind == "qt") return make_toolkit_field(kind);
  if (kind == "xterm" || kind == "lxterminal") return make_terminal(kind);
  if (kind == "chromium") return make_browser();
  if (kind == "firefox") return make_firefox();
  if (kind == "writer") return make_writer("gtk3");
  if (kind == "writer-x11") return make_writer("gen");
  return make_late_paste_client(kLatePasteMs);
}

// One start of velloquent for the takes of the cases in plan, in that order; take i gets plan[i]'s
// text from the service.
struct Dictation {
  std::string group;
  std::vector<std::string> plan;
  std::size_t next = 0;
  std::unique_ptr<AppHome> home;
  std::unique_ptr<peer::Peer> peer;
  Child app;

  ~Dictation() {
    if (app.running()) app.stop();
  }
};

const std::vector<DeliveryCase>& cases();

class DeliveryE2E : public ::testing::TestWithParam<DeliveryCase> {
 protected:
  static void SetUpTestSuite() {
    desktop_ = new AppDesktop();
    apps_dir_ = new TempDir();
  }
  static void TearDownTestSuite() {
    dictation_.reset();
    for (auto& [kind, app] : apps_) app->stop();
    apps_.clear();
    delete apps_dir_;
    apps_dir_ = nullptr;
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_CLIPBOARD_USER"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
    const auto& c = GetParam();
    if (c.skip != nullptr) GTEST_SKIP() << c.skip;
    auto probe = make_app(c.app);
    if (const auto missing = probe->missing_programs(); !missing.empty()) {
      GTEST_SKIP() << c.app << " needs " << missing.front() << " (scripts/install-deps.sh installs it)";
    }
  }

  void TearDown() override {
    desktop_->xdotool({"keyup", "Control_R"});
    set_layout("us");
    offer_.stop();
    reader_.stop();
    // A case that failed may have left its take unconsumed: the next case starts velloquent afresh.
    // An application that did not come forward, focused and empty, is started afresh too; one that
    // only held the wrong text stays.
    if (HasFailure()) dictation_.reset();
    if (!app_ready_ && GetParam().skip == nullptr) {
      if (auto it = apps_.find(GetParam().app); it != apps_.end()) {
        it->second->stop();
        apps_.erase(it);
      }
    }
  }

  std::map<std::string, std::string> x_env() const { return desktop_->x().environment(); }

  void set_layout(const std::string& layout) {
    const auto result = run_tool({"setxkbmap", "-layout", layout}, x_env());
    ASSERT_EQ(result.status, 0) << "setxkbmap -layout " << layout;
  }

  // The application of the case, started on first use and kept for the next cases.
  TargetApp& app() {
    const std::string kind = GetParam().app;
    auto it = apps_.find(kind);
    if (it != apps_.end() && !it->second->running()) {
      it->second->stop();
      apps_.erase(it);
      it = apps_.end();
    }
    if (it == apps_.end()) {
      auto app = make_app(kind);
      const auto dir = apps_dir_->path() / kind;
      std::filesystem::create_directories(dir);
      const auto started = app->start({desktop_->x().display(), x_env(), dir,
                                       std::filesystem::path(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"))});
      if (!started) {
        app->stop();
        ADD_FAILURE() << started.error();
        return *app;  // a stopped application: the case fails at prepare()
      }
      it = apps_.emplace(kind, std::move(app)).first;
    }
    return *it->second;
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
      if (!reached || other.group() != c.group() || other.skip != nullptr) continue;
      if (const auto it = selected.find(::testing::PrintToString(other)); it != selected.end() && !it->second) continue;
      plan.push_back(other.name());
    }
    return plan;
  }

  // Whether the running velloquent start is the one whose next take is this case's.
  bool dictation_fits() const {
    const auto& c = GetParam();
    return dictation_ && dictation_->group == c.group() && dictation_->next < dictation_->plan.size() &&
           dictation_->plan[dictation_->next] == c.name() && dictation_->app.running();
  }
  // Ends a velloquent start that is not this case's, before the case sets up the user's clipboard.
  void retire_other_dictation() {
    if (!dictation_fits()) dictation_.reset();
  }

  // The velloquent start whose next take is this case's, started anew when there is none.
  Dictation& dictation() {
    const auto& c = GetParam();
    if (!dictation_fits()) {
      dictation_.reset();
      auto d = std::make_unique<Dictation>();
      d->group = c.group();
      d->plan = plan_from_here();
      d->home = std::make_unique<AppHome>();
      d->home->adopt();
      d->home->change_settings([&](settings::AppSettings& s) { s.direct_typing = c.mode == Mode::Typing; });
      json connections = json::array();
      for (const auto& name : d->plan) {
        for (const auto& other : cases()) {
          if (other.name() == name) connections.push_back(sentence_at_stop(other.text));
        }
      }
      d->peer = d->home->serve({{"connections", connections}});
      auto app = d->home->start_app({std::getenv("VELLOQUENT_EXE")}, *desktop_, kStartDeadline);
      if (app) {
        d->app = std::move(*app);
      } else {
        ADD_FAILURE() << app.error();
      }
      dictation_ = std::move(d);
    }
    return *dictation_;
  }

  // Holds right Ctrl over the speech and lets it go once the recorder has had it.
  void take(Dictation& d) {
    static const std::vector<std::int16_t> samples = d.home->speech("dictating into a real application");
    ASSERT_TRUE(hold_the_key_over(*desktop_, *d.home, samples, kStartDeadline));
    ++d.next;
  }

  std::map<std::string, std::string> users_selection_now(const std::string& selection) {
    return selection_now(selection, x_env());
  }

  void start_client(Child& child, const std::vector<std::string>& args, const std::string& file,
                    const std::string& ready) {
    std::vector<std::string> argv{std::getenv("VELLOQUENT_CLIPBOARD_USER")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto started = start_reporting(argv, x_env(), scratch() / file, ready, kStartDeadline);
    ASSERT_TRUE(started) << started.error();
    child = std::move(*started);
  }
  std::filesystem::path scratch() const { return apps_dir_->path(); }

  // What the history tool got at each of its reads: the hex of the text, or NONE.
  std::vector<std::string> history_reads() const {
    std::vector<std::string> reads;
    std::istringstream in(read_file(scratch() / "reader.out"));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("READ ", 0) == 0) reads.push_back(line.substr(5));
    }
    return reads;
  }

  static inline AppDesktop* desktop_ = nullptr;
  static inline TempDir* apps_dir_ = nullptr;
  static inline std::map<std::string, std::unique_ptr<TargetApp>> apps_;
  static inline std::unique_ptr<Dictation> dictation_;
  Child offer_;
  Child reader_;
  bool app_ready_ = false;  // the application came to the front, focused and empty
};

TEST_P(DeliveryE2E, ApplicationHoldsExactlyTheDictatedText) {
  const auto& c = GetParam();
  auto& target = app();
  if (HasFatalFailure() || HasFailure()) return;
  set_layout(c.layout);
  if (HasFatalFailure()) return;
  retire_other_dictation();
  if (c.mode == Mode::Paste) {
    start_client(offer_, {"offer"}, "offer.out", "OFFERED");
    if (HasFatalFailure()) return;
    for (const std::string selection : {"CLIPBOARD", "PRIMARY"}) {
      std::map<std::string, std::string> now;
      ASSERT_TRUE(wait_until([&] { return (now = users_selection_now(selection)).size() == std::size(kUsersClipboard) + 1; },
                             kTextDeadline))
          << "the user's " << selection << " was not offered: " << shown(now) << read_file(scratch() / "offer.out");
    }
  }
  if (c.history_reader) {
    start_client(reader_, {"watch", std::to_string(kHistoryReadMs)}, "reader.out", "WATCHING");
    if (HasFatalFailure()) return;
  }
  auto& d = dictation();
  if (HasFailure()) return;
  const auto prepared = target.prepare();
  ASSERT_TRUE(prepared) << prepared.error();
  app_ready_ = true;

  const auto stored = d.home->history().size();
  take(d);
  if (HasFatalFailure()) return;

  const std::string expected = c.text;
  std::string held;
  bool paused = c.held_up.count() == 0;
  const bool arrived = wait_until(
      [&] {
        const auto now = target.held();
        held = now ? *now : "(" + now.error() + ")";
        if (!paused && now && !now->empty()) {
          EXPECT_TRUE(hold_up(target.input_pid(), c.held_up)) << "no process " << target.input_pid() << " to hold up";
          paused = true;
        }
        return held == expected;
      },
      kTextDeadline, 50ms);
  // Once the take is stored its delivery is over: nothing more may arrive after the text.
  EXPECT_TRUE(wait_until([&] { return d.home->history().size() > stored; }, kTextDeadline)) << d.home->log_text();
  if (arrived) {
    const auto now = target.held();
    held = now ? *now : "(" + now.error() + ")";
  }
  EXPECT_EQ(held, expected) << c.app << " holds hex " << hex(held) << "\n     expected hex " << hex(expected) << "\n"
                            << d.home->log_text();
  EXPECT_TRUE(target.window()->in_front()) << "the target lost the front during the take";

  if (c.mode == Mode::Paste) {
    // Both: a paste may go through PRIMARY (Shift+Insert in xterm).
    for (const std::string selection : {"CLIPBOARD", "PRIMARY"}) {
      std::map<std::string, std::string> now;
      const bool back = wait_until(
          [&] {
            now = users_selection_now(selection);
            for (const auto& t : kUsersClipboard) {
              if (now[t.target] != t.hex) return false;
            }
            return true;
          },
          kTextDeadline, 100ms);
      EXPECT_TRUE(back) << "the user's " << selection << " is not back: " << shown(now) << "\n" << d.home->log_text();
    }
  }
  if (c.history_reader) {
    // The tool read our text while the paste was on (else the case shows nothing), then the user's
    // clipboard once it was back, and nothing else: no refused read, no stale content.
    const std::vector<std::string> right = {hex(expected), kUsersClipboard[0].hex};
    std::vector<std::string> reads;
    wait_until([&] { return (reads = history_reads()).size() >= right.size(); }, kTextDeadline);
    EXPECT_EQ(reads, right) << "the history tool's reads (UTF8_STRING in hex)\n" << read_file(scratch() / "reader.out");
  }
}

const std::vector<DeliveryCase>& cases() {
  static const std::vector<DeliveryCase> table = {
      // app          mode           layout text
      {"gtk", Mode::Typing, "us", kMixedText},
      {"gtk", Mode::Typing, "de", kLayoutText},
      {"gtk", Mode::Typing, "fr", kLayoutText},
      {"gtk", Mode::Paste, "us", kMixedText},
      {"qt", Mode::Typing, "us", kMixedText},
      {"qt", Mode::Typing, "de", kLayoutText},
      {"qt", Mode::Typing, "fr", kLayoutText},
      {"qt", Mode::Paste, "us", kMixedText},
      {"xterm", Mode::Typing, "us", kMixedText},
      {"xterm", Mode::Typing, "de", kLayoutText},
      {"xterm", Mode::Typing, "fr", kLayoutText},
      {"xterm", Mode::Paste, "us", kMixedText},
      {"lxterminal", Mode::Typing, "us", kMixedText},
      {"lxterminal", Mode::Typing, "de", kLayoutText},
      {"lxterminal", Mode::Typing, "fr", kLayoutText},
      {"lxterminal", Mode::Paste, "us", kMixedText},
      {"chromium", Mode::Typing, "us", kMixedText},
      {"chromium", Mode::Typing, "de", kLayoutText},
      {"chromium", Mode::Typing, "fr", kLayoutText},
      {"chromium", Mode::Paste, "us", kMixedText},
      {"firefox", Mode::Typing, "us", kMixedText},
      {"firefox", Mode::Paste, "us", kMixedText},
      {"writer", Mode::Typing, "us", kMixedText},
      {.app = "writer", .mode = Mode::Typing, .layout = "us", .text = kMixedText, .held_up = kHeldUp},
      {"writer", Mode::Paste, "us", kMixedText},
      {"writer-x11", Mode::Typing, "us", kMixedText},
      {.app = "writer-x11", .mode = Mode::Typing, .layout = "us", .text = kMixedText, .held_up = kHeldUp},
      {"writer-x11", Mode::Paste, "us", kMixedText},
      // A slow application with a clipboard history tool that reads after each owner change.
      {"gtk-late", Mode::Paste, "us", kMixedText, true},
  };
  return table;
}

// The user copies something new after a paste and then quits velloquent: the new clipboard and
// primary selection, owned by another client, stay that client's with all their targets.
TEST(DeliveryQuitE2E, QuitAfterTheUserCopiedAgainLeavesTheUsersNewClipboardAlone) {
  ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
  ASSERT_NE(std::getenv("VELLOQUENT_CLIPBOARD_USER"), nullptr);
  ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
  auto field = make_toolkit_field("gtk");
  if (!field->missing_programs().empty()) GTEST_SKIP() << "gtk needs " << field->missing_programs().front();
  AppDesktop desktop;
  const auto x_env = desktop.x().environment();
  AppHome home;
  home.adopt();
  home.change_settings([](settings::AppSettings& s) { s.direct_typing = false; });
  const auto peer = home.serve(sentence_at_stop("Only."));
  const auto offer = [&](const std::string& file) {
    auto child = start_reporting({std::getenv("VELLOQUENT_CLIPBOARD_USER"), "offer"}, x_env, home.root() / file,
                                 "OFFERED", kStartDeadline);
    EXPECT_TRUE(child) << child.error();
    return child ? std::move(*child) : Child();
  };
  auto first = offer("first.out");
  std::filesystem::create_directories(home.root() / "gtk");
  const auto started =
      field->start({desktop.x().display(), x_env, home.root() / "gtk", std::getenv("VELLOQUENT_DELIVERY_SCRIPTS")});
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(field->prepare());
  auto app = home.start_app({std::getenv("VELLOQUENT_EXE")}, desktop, kStartDeadline);
  ASSERT_TRUE(app) << app.error();

  ASSERT_TRUE(hold_the_key_over(desktop, home, home.speech("dictating into a real application"), kStartDeadline));
  ASSERT_TRUE(wait_until([&] { return field->held() == std::string("Only."); }, kTextDeadline)) << home.log_text();
  ASSERT_TRUE(wait_until([&] { return selection_now("CLIPBOARD", x_env)["UTF8_STRING"] == kUsersClipboard[0].hex; },
                         kTextDeadline))
      << home.log_text();

  auto second = offer("second.out");
  const auto owner = selection_now("CLIPBOARD", x_env)["(owner)"];
  EXPECT_EQ(selection_now("PRIMARY", x_env)["(owner)"], owner);
  ASSERT_EQ(app->stop(), 0) << home.launch_errors();
  for (const std::string selection : {"CLIPBOARD", "PRIMARY"}) {
    auto now = selection_now(selection, x_env);
    EXPECT_EQ(now["(owner)"], owner) << selection << " changed hands at quit: " << shown(now) << "\n" << home.log_text();
    for (const auto& t : kUsersClipboard) EXPECT_EQ(now[t.target], t.hex) << selection << " " << t.target;
  }
  field->stop();
}

INSTANTIATE_TEST_SUITE_P(RealApplications, DeliveryE2E, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<DeliveryCase>& param_info) { return param_info.param.name(); });

}  // namespace
}  // namespace velloquent::testing
