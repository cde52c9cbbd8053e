// Quitting end to end: the real velloquent on a private X session and sound server, with a small X
// client in front that offers the user's clipboard and a stand-in clipboard manager. Whether it quits
// from the tray or by a signal, after a paste take, while a paste waits to send Ctrl+V, or while the
// key is held: it exits with status 0 without waiting its threads out, and the clipboard manager is
// left with the user's content, never with our dictated text. A quit signal stops typing at the next
// character and a take that is still starting; a signal ignored at start (nohup) stays ignored; and a
// command body that a quit meets on a slow disk is finished before the process ends.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/types.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "settings/settings.h"
#include "support/app/app_desktop_test.h"
#include "support/app/desktop_tools.h"
#include "support/app/service_script.h"
#include "support/host_output.h"
#include "support/process.h"
#include "support/wav_file.h"
#include "support/webdriver.h"
#include "tray/tray_label.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the client offers on OFFER, as the lines of the manager (SAVED) and of the client (DATA) show
// it in hex.
struct Offered {
  const char* target;
  const char* hex;
};
constexpr Offered kUsersClipboard[] = {
    {"text/plain;charset=utf-8", "706c61696e20c3bc2074657874"},
    {"UTF8_STRING", "706c61696e20c3bc2074657874"},
    {"text/html", "3c623e626f6c643c2f623e"},
    {"application/x-velloquent-test", "000102ff2062696e617279"},
};

// 0.6 s of the microphone's 48 kHz: past the 16000 bytes of 16 kHz audio after which the service
// sends its sentence.
constexpr std::size_t kSpeechBeforeTheAnswer = 28800;

// How long a quit may wait for the threads of a take before it gives up on them.
constexpr auto kQuitWait = 3s;

// A row of the quit signal tables.
struct QuitSignal {
  const char* name;
  int signal;
};
void PrintTo(const QuitSignal& c, std::ostream* out) { *out << c.name; }
const auto kSignalRowName = [](const ::testing::TestParamInfo<QuitSignal>& row) { return std::string(row.param.name); };

class QuitE2E : public LaunchedAppTest {
 protected:
  QuitE2E() : LaunchedAppTest("quit-target") {}

  void SetUp() override {
    LaunchedAppTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(std::getenv("VELLOQUENT_CLIPBOARD_MANAGER"), nullptr);
  }

  void TearDown() override {
    LaunchedAppTest::TearDown();
    if (manager_.running()) manager_.stop();
  }

  // The app, started (again: the cases of a table share the home and its log) and ready for the key.
  void launch_app() { start_app(); }

  // A manager of its own for each start, writing to a file of its own (--silent: one that never
  // answers a hand-off).
  void start_manager(const std::vector<std::string>& args = {}) {
    manager_file_ = root() / ("manager-" + std::to_string(++managers_) + ".out");
    std::vector<std::string> argv = {std::getenv("VELLOQUENT_CLIPBOARD_MANAGER")};
    argv.insert(argv.end(), args.begin(), args.end());
    auto manager = start_reporting(argv, x_->environment(), manager_file_, "READY ", kStartDeadline);
    ASSERT_TRUE(manager) << manager.error();
    manager_ = std::move(*manager);
  }
  std::string manager_output() const { return read_file(manager_file_); }

  // The client's output (appended to by every client of the case) since offset.
  std::string client_output_from(std::size_t offset) const {
    const auto out = client_output();
    return offset < out.size() ? out.substr(offset) : std::string();
  }

  // The client owns the clipboard with the user's content.
  void client_offers() {
    offer_at_ = client_output().size();
    client_command("OFFER");
    ASSERT_TRUE(wait_until([&] { return client_output_from(offer_at_).find("OFFERED") != std::string::npos; },
                           kTextDeadline));
  }

  // Chooses the tray's quit item through the indicator's menu on the session bus.
  void quit_from_tray() {
    std::optional<std::string> bus;
    ASSERT_TRUE(wait_until([&] { return (bus = bus_name_of(app_.pid(), env())).has_value(); }, kStartDeadline));
    const std::string menu = "/org/ayatana/NotificationItem/main/Menu";
    const auto layout = run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path", menu, "--method",
                                  "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"},
                                 env());
    const std::string quit_label = "'label': <'" + tray::tray_label("quit", settings::default_ui_language()) + "'>";
    const auto at = layout.out.find(quit_label);
    ASSERT_NE(at, std::string::npos) << layout.out;
    const auto open = layout.out.rfind("<(", at);
    const std::string quit_id = layout.out.substr(open + 2, layout.out.find(',', open) - open - 2);
    run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path", menu, "--method",
              "com.canonical.dbusmenu.Event", "--", quit_id, "clicked", "<0>", "0"},
             env());
  }

  // The app ended with status 0 without giving up on its threads, and nothing went wrong on the way.
  void expect_clean_exit() {
    EXPECT_EQ(app_.wait(kTextDeadline), std::optional<int>(0)) << read_file(root() / "app.err");
    EXPECT_FALSE(logged("Quit: take threads still running")) << log_text();
    const auto err = read_file(root() / "app.err");
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
  }

  // The manager was handed every target of the user's clipboard, and serves them now that the app is
  // gone.
  void expect_manager_holds_the_users_clipboard() {
    const auto saved = manager_output();
    for (const auto& t : kUsersClipboard) {
      EXPECT_NE(saved.find(std::string("SAVED ") + t.target + " " + t.hex + "\n"), std::string::npos)
          << t.target << "\n" << saved;
    }
    std::string dump = "DUMP";
    for (const auto& t : kUsersClipboard) dump += std::string(" ") + t.target;
    const auto before = client_output().size();
    client_command(dump);
    ASSERT_TRUE(wait_until([&] { return client_output_from(before).find("DUMPED") != std::string::npos; },
                           kTextDeadline));
    const auto out = client_output_from(before);
    for (const auto& t : kUsersClipboard) {
      EXPECT_NE(out.find(std::string("DATA ") + t.target + " " + t.hex + "\n"), std::string::npos) << out;
    }
  }

  Child manager_;
  std::filesystem::path manager_file_;
  int managers_ = 0;
  std::size_t offer_at_ = 0;
};

const json kOneSentence = sentence_after_audio("Only.");

// After a paste take the user's clipboard is ours (we gave it back): quitting hands it to the
// manager. With nothing on the clipboard at the start, our pasted text is what we hold at the end:
// that is never handed on. One row a clipboard, each with its own home and start of the app.
struct TrayQuit {
  const char* name;
  bool user_has_clipboard;
};
void PrintTo(const TrayQuit& c, std::ostream* out) { *out << c.name; }

class TrayQuitE2E : public QuitE2E, public ::testing::WithParamInterface<TrayQuit> {};

TEST_P(TrayQuitE2E, AfterAPasteTakeHandsTheManagerTheUsersClipboardAndNeverOurText) {
  const auto& c = GetParam();
  start_peer(kOneSentence);
  change_settings([](auto& s) { s.direct_typing = false; });
  start_manager();
  launch_app();
  start_client();
  if (c.user_has_clipboard) client_offers();
  ASSERT_TRUE(hold_the_key(speech("only one sentence")));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  ASSERT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << client_text();
  ASSERT_TRUE(wait_until([&] { return logged("Instant paste done: Only."); }, kTextDeadline));

  quit_from_tray();
  expect_clean_exit();
  if (c.user_has_clipboard) {
    expect_manager_holds_the_users_clipboard();
  } else {
    EXPECT_EQ(manager_output().find(hex("Only.")), std::string::npos) << manager_output();
  }
}

INSTANTIATE_TEST_SUITE_P(Clipboards, TrayQuitE2E,
                         ::testing::Values(TrayQuit{"the_users_clipboard", true}, TrayQuit{"an_empty_clipboard", false}),
                         [](const ::testing::TestParamInfo<TrayQuit>& row) { return std::string(row.param.name); });

// A quit that comes while a paste has our text on the clipboard (between the write and Ctrl+V):
// the paste gives the user's clipboard back at once and the process exits without waiting its
// threads out; the manager keeps the user's content.
TEST_F(QuitE2E, SignalWhileAPasteHoldsTheClipboardExitsAtOnceWithTheUsersClipboardBack) {
  start_peer(kOneSentence);
  change_settings([](auto& s) { s.direct_typing = false; });
  start_manager();
  launch_app();
  start_client();
  client_offers();
  // Only as much speech as the service needs before it answers: the microphone takes it in real time,
  // so the feed is over before the paste that follows the answer, which is then watched for as it
  // happens (and the sound server is not left fed by nobody once the app is gone).
  auto samples = speech("only one sentence");
  samples.resize(std::min(samples.size(), kSpeechBeforeTheAnswer));
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(samples));
  // The paste's clipboard write takes the clipboard from the client; Ctrl+V follows 350 ms later.
  ASSERT_TRUE(wait_until(
      [&] { return client_output_from(offer_at_).find("CLIPBOARD LOST") != std::string::npos; }, kTextDeadline, 1ms))
      << log_text();
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
  const auto status = app_.wait(kTextDeadline);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  EXPECT_EQ(status, std::optional<int>(0)) << read_file(root() / "app.err");
  // Well inside the time a quit gives up on its threads after.
  EXPECT_LT(took, kQuitWait) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  expect_clean_exit();
  expect_manager_holds_the_users_clipboard();
  EXPECT_TRUE(history().empty());
}

// A logout, a kill or a closed terminal while the key is held takes the tray's quit path: the take
// is cancelled, the process exits with status 0, and the user's clipboard, given back after the
// take's paste, goes to the manager. One row a signal, each with its own home and start of the app.
class QuitSignalDuringATakeE2E : public QuitE2E, public ::testing::WithParamInterface<QuitSignal> {};

TEST_P(QuitSignalDuringATakeE2E, EndsItLikeTheTraysQuit) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_audio(16000, {{{"send", sentence("Before quit.")}}}),
                on_request("StopTranscription", {{{"send", sentence("After quit.")}}, {{"send", kCompleted}}})}}});
  change_settings([](auto& s) { s.direct_typing = false; });
  start_manager();
  launch_app();
  start_client();
  client_offers();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("hello while quitting")));
  ASSERT_TRUE(wait_until([&] { return logged("Instant paste done: Before quit."); }, kTextDeadline)) << log_text();
  ASSERT_EQ(::kill(app_.pid(), GetParam().signal), 0);
  expect_clean_exit();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  EXPECT_EQ(count_logged("Quit during take 1: cancelled"), 1) << log_text();
  EXPECT_EQ(client_text(), "Before quit.");
  EXPECT_TRUE(history().empty());
  expect_manager_holds_the_users_clipboard();
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalDuringATakeE2E,
                         ::testing::Values(QuitSignal{"SIGTERM", SIGTERM}, QuitSignal{"SIGINT", SIGINT},
                                           QuitSignal{"SIGHUP", SIGHUP}),
                         kSignalRowName);

// Two takes that begin on an empty clipboard: the second take's start finds our first pasted text
// there, which is not the user's clipboard; nothing of ours goes to the manager at the quit.
TEST_F(QuitE2E, TwoTakesOnAnEmptyClipboardLeaveNothingOfOursToTheManager) {
  start_peer(kOneSentence);
  change_settings([](auto& s) { s.direct_typing = false; });
  start_manager();
  launch_app();
  start_client();
  for (int take = 1; take <= 2; ++take) {
    SCOPED_TRACE(take);
    const int recordings = count_logged("Recording started");
    ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
    ASSERT_TRUE(wait_until([&] { return count_logged("Recording started") > recordings; }, kStartDeadline))
        << log_text();
    ASSERT_TRUE(pulse_->feed_source(speech("only one sentence")));
    ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
    ASSERT_TRUE(wait_until([&] { return history().size() == static_cast<std::size_t>(take); }, kTextDeadline))
        << log_text();
    ASSERT_TRUE(wait_until([&] { return count_logged("Instant paste done: Only.") == take; }, kTextDeadline))
        << "client holds '" << client_text() << "'\n" << client_output() << log_text();
  }
  ASSERT_TRUE(wait_until([&] { return client_text() == "Only.Only."; }, kTextDeadline)) << client_text();
  quit_from_tray();
  expect_clean_exit();
  // The hand-off ran and found our text there: it handed nothing on.
  EXPECT_EQ(count_logged("Clipboard not handed to the clipboard manager: it holds paste text"), 1) << log_text();
  EXPECT_EQ(manager_output().find(hex("Only.")), std::string::npos) << manager_output();
  EXPECT_EQ(manager_output().find("SAVED"), std::string::npos) << manager_output();
}

// A quit that comes while a take's start reads the clipboard from an owner that never answers (a
// hung application): the read is bounded, and the quit waits for it to return instead of running
// inside it, where it would wait its limit out for a start that waits on that very read.
TEST_F(QuitE2E, QuitWhileAStartWaitsOnAClipboardOwnerThatNeverAnswersRunsOnceTheReadGivesUp) {
  start_peer(kOneSentence);
  change_settings([](auto& s) { s.direct_typing = false; });
  launch_app();
  start_client();
  const auto owner_file = root() / "mute-owner.out";
  Child::Options options;
  options.env = x_->environment();
  options.stdout_file = owner_file;
  auto owner = Child::spawn({std::getenv("VELLOQUENT_MUTE_OWNER")}, options);
  ASSERT_TRUE(wait_until([&] { return read_file(owner_file).find("OWNED") != std::string::npos; }, kStartDeadline));
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  // The start's backup asks the owner for its targets, and waits.
  ASSERT_TRUE(wait_until([&] { return read_file(owner_file).find("ASKED TARGETS") != std::string::npos; },
                         kStartDeadline, 1ms))
      << read_file(owner_file) << log_text();
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
  const auto status = app_.wait(kTextDeadline);
  const auto took = std::chrono::steady_clock::now() - signalled;
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  owner.stop();
  EXPECT_EQ(status, std::optional<int>(0)) << read_file(root() / "app.err");
  expect_clean_exit();
  // Within the read's bound and well inside the time a quit gives up on its threads after.
  const auto took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
  RecordProperty("quit_ms", std::to_string(took_ms));
  std::printf("quit took %lld ms\n", static_cast<long long>(took_ms));
  EXPECT_LT(took, kQuitWait) << took_ms << " ms";
  EXPECT_TRUE(history().empty());
}

// A quit that comes right after Ctrl+V, before a client busy for 800 ms has fetched the text: the
// quit lets the paste wait for that fetch (bounded, inside the quit's limit), so the client gets the
// dictated text, not its old content; then the user's clipboard goes to the manager.
TEST_F(QuitE2E, SignalRightAfterCtrlVLetsASlowClientFetchTheDictatedText) {
  start_peer(kOneSentence);
  change_settings([](auto& s) { s.direct_typing = false; });
  start_manager();
  launch_app();
  start_client();
  client_command("PASTE-LATE 800");
  ASSERT_TRUE(wait_until([&] { return client_output().find("PASTE LATE 800") != std::string::npos; }, kTextDeadline));
  client_offers();
  auto samples = speech("only one sentence");
  samples.resize(std::min(samples.size(), kSpeechBeforeTheAnswer));
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(samples));
  // Logged right after Ctrl+V (the paste is logged done only once the client fetched the text).
  ASSERT_TRUE(wait_until([&] { return logged("Paste simulated"); }, kTextDeadline, 1ms)) << log_text();
  ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
  expect_clean_exit();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  EXPECT_NE(client_output().find("PASTE ASKED"), std::string::npos) << client_output();
  EXPECT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << client_text();
  expect_manager_holds_the_users_clipboard();
}

// xfce4-clipman owns CLIPBOARD_MANAGER but never answers a hand-off: the quit does not wait GTK's ten
// seconds for it. And once the app is gone nobody waits on it: a client asking for the clipboard
// gets its answer (here: no owner) at once.
TEST_F(QuitE2E, ManagerThatNeverAnswersDoesNotHoldTheQuitAndNoClientWaitsAfterTheExit) {
  start_peer(kOneSentence);
  change_settings([](auto& s) { s.direct_typing = false; });
  start_manager({"--silent"});
  launch_app();
  start_client();
  client_offers();
  // After the paste the user's clipboard is ours (given back): storable content to hand on.
  ASSERT_TRUE(hold_the_key(speech("only one sentence")));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  ASSERT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << client_text();
  ASSERT_TRUE(wait_until([&] { return client_output_from(offer_at_).find("CLIPBOARD LOST") != std::string::npos; },
                         kTextDeadline));
  // The restore follows the client's fetch: wait until our copy of the user's content is offered.
  ASSERT_TRUE(wait_until(
      [&] {
        const auto before = client_output().size();
        client_command("DUMP text/html");
        if (!wait_until([&] { return client_output_from(before).find("DUMPED") != std::string::npos; }, kTextDeadline)) {
          return false;
        }
        return client_output_from(before).find("DATA text/html 3c623e626f6c643c2f623e") != std::string::npos;
      },
      kTextDeadline));
  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
  // Far more than the quit needs, far less than GTK's ten-second store.
  const auto status = app_.wait(6s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
  std::printf("quit with a manager that never answers took %lld ms\n", static_cast<long long>(took.count()));
  ASSERT_EQ(status, std::optional<int>(0)) << took.count() << " ms\n" << log_text();
  EXPECT_NE(manager_output().find("IGNORED SAVE_TARGETS"), std::string::npos) << manager_output();
  EXPECT_TRUE(logged("Clipboard manager did not answer within 1000 ms")) << log_text();
  const auto before = client_output().size();
  client_command("DUMP text/html");
  EXPECT_TRUE(wait_until([&] { return client_output_from(before).find("DUMPED") != std::string::npos; }, 10s))
      << client_output_from(before);
  EXPECT_NE(client_output_from(before).find("DATA text/html \n"), std::string::npos) << client_output_from(before);
}

}  // namespace
}  // namespace velloquent::testing

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

long long ms_since(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// A text long enough to take seconds to type key by key: 895 characters, with no space at its end
// that delivery might trim.
std::string long_text() {
  std::string text;
  for (int i = 0; i < 56; ++i) text += "Typing goes on. ";
  text.pop_back();
  return text;
}

class QuitSignalE2E : public LaunchedAppTest {
 protected:
  QuitSignalE2E() : LaunchedAppTest("quit-signal-target") {}

  std::string log_from(std::size_t offset) const {
    const auto text = log_text();
    return offset < text.size() ? text.substr(offset) : std::string();
  }
};

// A quit signal that comes while a long text is being typed ends the typing at the next character:
// the target holds a prefix of the text, nothing of ours arrives after the exit (a key sent after it
// comes right after that prefix), the take is cancelled and the status is the quit's. One row a
// signal, each with its own home and start of the app.
class QuitSignalWhileTypingE2E : public QuitSignalE2E, public ::testing::WithParamInterface<QuitSignal> {};

TEST_P(QuitSignalWhileTypingE2E, StopsAtTheNextCharacterAndTheTargetKeepsAPrefix) {
  const auto& c = GetParam();
  const std::string text = long_text();
  start_peer(sentence_after_audio(text));
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("a long text is being typed")));
  ASSERT_TRUE(wait_until([&] { return !client_text().empty(); }, kTextDeadline, 1ms)) << log_text();

  const auto signalled = std::chrono::steady_clock::now();
  ASSERT_EQ(::kill(app_.pid(), c.signal), 0);
  const auto status = app_.wait(kTextDeadline);
  std::printf("[ quit ] %s while typing: exited %lld ms after the signal\n", c.name, ms_since(signalled));
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  EXPECT_EQ(status, std::optional<int>(0)) << read_file(root() / "app.err");

  // The X server has handled all our keys before our connection closed: a key sent now lands
  // right behind the last of them.
  ASSERT_TRUE(xdotool({"key", "numbersign"}));
  ASSERT_TRUE(wait_until([&] { return client_text().ends_with("#"); }, kTextDeadline)) << client_text();
  const auto shown = client_text();
  const auto kept = shown.substr(0, shown.size() - 1);
  std::printf("[ quit ] %s while typing: %zu of %zu characters typed\n", c.name, kept.size(), text.size());
  EXPECT_FALSE(kept.empty());
  EXPECT_LT(kept.size(), text.size());
  EXPECT_TRUE(text.starts_with(kept)) << kept;
  EXPECT_TRUE(logged("Typing stopped after")) << log_text();
  EXPECT_EQ(count_logged("Quit during take 1: cancelled"), 1) << log_text();
  EXPECT_FALSE(logged("Quit: take threads still running")) << log_text();
  EXPECT_TRUE(history().empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, QuitSignalWhileTypingE2E,
                         ::testing::Values(QuitSignal{"SIGTERM", SIGTERM}, QuitSignal{"SIGINT", SIGINT}), kSignalRowName);

// Started the way `nohup velloquent &` starts it, the app ignores the hang-up that closing the
// terminal sends: it goes on taking dictation, and a later SIGTERM quits it.
TEST_F(QuitSignalE2E, HangUpIgnoredAtStartStaysIgnoredAndALaterTermQuits) {
  start_peer(sentence_after_audio("Still here."));
  const auto nohup = find_program("nohup");
  ASSERT_FALSE(nohup.empty());
  auto app = app_home_.start_app({nohup, std::getenv("VELLOQUENT_EXE")}, *desktop_, kStartDeadline);
  ASSERT_TRUE(app) << app.error();
  app_ = std::move(*app);
  start_client();
  ASSERT_EQ(::kill(app_.pid(), SIGHUP), 0);

  // A whole take after the hang-up.
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started") || !app_.running(); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(app_.running()) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("still here")));
  ASSERT_TRUE(wait_until([&] { return client_text() == "Still here."; }, kTextDeadline)) << client_text() << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1 || !app_.running(); }, kTextDeadline)) << log_text();
  EXPECT_TRUE(app_.running());

  ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
  EXPECT_EQ(app_.wait(kTextDeadline), std::optional<int>(0)) << read_file(root() / "app.err");
}

// A quit that meets a take still starting (here while its start cue plays) stops the start there:
// no recorder, no session, no microphone after the quit, and the quit need not wait its threads
// out. When the start had got through before the signal came, the run shows nothing and is made
// again.
TEST_F(QuitSignalE2E, QuitWhileATakeIsStartingStopsTheStartBeforeTheRecorderAndTheSession) {
  constexpr int kAttempts = 4;
  start_peer({{"rules", {on_request("StartTranscription", {{{"send", kStarted}}})}}});
  // The start cue holds the start between the overlay and the session for a moment.
  change_settings([](auto& s) { s.sound_enabled = true; });
  bool met = false;
  for (int attempt = 1; attempt <= kAttempts && !met; ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    const auto from = log_text().size();
    const auto connections_before = peer_->connections().size();
    start_app();
    ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
    ASSERT_TRUE(wait_until([&] { return log_from(from).find("Overlay window created") != std::string::npos; },
                           kStartDeadline, 1ms))
        << log_from(from);
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(app_.pid(), SIGTERM), 0);
    const auto status = app_.wait(kTextDeadline);
    const auto took = ms_since(signalled);
    ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
    EXPECT_EQ(status, std::optional<int>(0)) << read_file(root() / "app.err");
    const auto run = log_from(from);
    const auto quit_at = std::min(run.find("Quit during take"), run.find(" stopped: quitting"));
    ASSERT_NE(quit_at, std::string::npos) << run;
    if (run.find("Recording started") < quit_at) {
      std::printf("[ quit ] attempt %d: the start had finished before the quit\n", attempt);
      TearDown();
      continue;
    }
    met = true;
    std::printf("[ quit ] quit during a start: exited %lld ms after the signal\n", took);
    for (const char* later : {"Recording started", "Connecting to ASR", "Audio stream started"}) {
      EXPECT_EQ(run.find(later, quit_at), std::string::npos) << later << "\n" << run;
    }
    EXPECT_EQ(run.find("Quit: take threads still running"), std::string::npos) << run;
    // The service never heard from this take: no connection was made after the quit.
    EXPECT_EQ(peer_->connections().size(), connections_before);
    TearDown();
  }
  EXPECT_TRUE(met) << "no attempt met the start";
}

// ---------------------------------------------------------------- commands at quit

// Whether pid has ended (gone, or a zombie its parent has not reaped yet).
bool process_gone(pid_t pid) {
  const auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// The real app driven through its page bridge (WebKitWebDriver and the automation mode), on a disk
// made slow by a preloaded library, so that a quit meets a command body in the middle of its work.
class QuitDuringCommandE2E : public AppDesktopTest {
 protected:
  // How long the slow disk holds the step it catches: far longer than a quit takes when it does
  // not wait, and well inside the wait it gives a command body.
  static constexpr auto kDiskHold = 1500ms;

  void SetUp() override {
    AppDesktopTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NE(std::getenv("VELLOQUENT_SLOW_DISK"), nullptr);
  }

  void TearDown() override {
    session_.reset();
    driver_.reset();
  }

  std::filesystem::path marker() const { return root() / "slow-disk.marker"; }

  void start_driven_app() {
    auto env = this->env();
    env["LD_PRELOAD"] = std::getenv("VELLOQUENT_SLOW_DISK");
    env["VELLOQUENT_SLOW_DISK_MARKER"] = marker().string();
    env["VELLOQUENT_SLOW_DISK_HOLD_MS"] = std::to_string(kDiskHold.count());
    auto driver = WebDriverService::start({env, work(), root() / "driver.log"});
    ASSERT_TRUE(driver.has_value()) << driver.error();
    driver_ = std::move(*driver);
    auto session = WebDriverSession::create(*driver_, std::getenv("VELLOQUENT_EXE"), {"--automation"});
    ASSERT_TRUE(session.has_value()) << session.error() << read_file(root() / "driver.log");
    session_ = std::move(*session);
    ASSERT_NE(session_->app_pid(), 0);
    ASSERT_TRUE(app_home_.wait_started(kStartDeadline)) << log_text();
    ASSERT_TRUE(wait_until(
        [&] {
          auto ready = session_->execute("return !!window.__VELLOQUENT__;");
          return ready && ready->is_boolean() && ready->get<bool>();
        },
        kStartDeadline));
  }

  // Sends the command from the page without waiting for its answer; once the slow disk holds its
  // body, SIGTERM; then waits for the app to end.
  void quit_while_the_disk_holds(const std::string& invoke, const std::string& held_step) {
    auto sent = session_->execute(invoke + " return true;");
    ASSERT_TRUE(sent.has_value()) << sent.error();
    ASSERT_TRUE(wait_until([&] { return read_file(marker()).find(held_step) != std::string::npos; }, kTextDeadline,
                           1ms))
        << log_text();
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(session_->app_pid(), SIGTERM), 0);
    ASSERT_TRUE(wait_until([&] { return process_gone(session_->app_pid()); }, kTextDeadline)) << log_text();
    std::printf("[ quit ] quit during %s: the app ended %lld ms after the signal\n", held_step.c_str(),
                ms_since(signalled));
    EXPECT_FALSE(logged("Quit: a command still running")) << log_text();
  }

  std::unique_ptr<WebDriverService> driver_;
  std::unique_ptr<WebDriverSession> session_;
};

// A settings save that the quit meets before its rename: the process ends only once the save is
// done, so no temporary file is left and settings.json is whole and holds the new record.
TEST_F(QuitDuringCommandE2E, QuitDuringASettingsSaveLeavesNoTemporaryFileAndAWholeSettingsFile) {
  change_settings([](auto& s) { s.sound_enabled = false; });
  start_driven_app();
  if (HasFatalFailure()) return;
  quit_while_the_disk_holds(
      "const b = window.__VELLOQUENT__;"
      "b.invoke('get_settings').then(function (s) { s.sound_enabled = true; b.invoke('save_settings', {settings: s}); });",
      "rename");
  const auto data = app_home_.data_dir();
  for (const auto& entry : std::filesystem::directory_iterator(data)) {
    EXPECT_EQ(entry.path().filename().string().find("settings.json.tmp-"), std::string::npos) << entry.path();
  }
  const auto text = read_file(data / "settings.json");
  const auto parsed = json::parse(text, nullptr, /*allow_exceptions=*/false);
  ASSERT_FALSE(parsed.is_discarded()) << text;
  EXPECT_EQ(parsed.value("sound_enabled", false), true) << text;
}

// A deletion that the quit meets after the recording went: the row goes too before the process
// ends, so no row is left without its recording.
TEST_F(QuitDuringCommandE2E, QuitDuringAHistoryDeletionRemovesTheRowWithItsRecording) {
  const auto data = app_home_.data_dir();
  const auto recording = data / "audio" / "take.wav";
  std::int64_t id = 0;
  {
    auto history = history::HistoryManager::open(data);
    ASSERT_TRUE(history.has_value()) << history.error();
    write_file(recording, wav_text(std::string(6400, '\0'), 16000));
    auto added = (*history)->add_entry("with a recording", "official-asr", 200, recording.string());
    ASSERT_TRUE(added.has_value());
    id = added->id;
  }
  start_driven_app();
  if (HasFatalFailure()) return;
  quit_while_the_disk_holds("window.__VELLOQUENT__.invoke('delete_history_entry', {id: " + std::to_string(id) + "});",
                            "unlink");
  EXPECT_FALSE(std::filesystem::exists(recording));
  EXPECT_TRUE(history().empty()) << "the row outlived its recording";
}

}  // namespace
}  // namespace velloquent::testing
