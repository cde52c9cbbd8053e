// The clipboard around a paste, end to end: the real velloquent on a private X session and sound
// server pastes into a real application (Emacs, whose paste key is not Ctrl+V, and a GTK field), and
// the clipboard is looked at as other clients see it. Emacs gets the text through Shift+Insert, its
// buffer read back from Emacs itself. A copy the user makes after the release, before the paste, is
// what the clipboard holds afterwards, not the older backup; so is a copy made while the paste is
// under way (each copy ordered against the paste by a handshake, not by time); and a clipboard
// manager that takes ownership of each new content still ends up with the user's clipboard after
// the take. Whoever owns the clipboard at the press (Emacs, an owner that quits during the take, one
// that answers late or never), the microphone does not wait for it: the first audio reaches the
// service before the clipboard backup's own bound has run out, measured from the moment the press
// goes to the X server to the arrival of the first audio frame at the service, both on this
// process's steady clock. The time itself (300 ms is the goal) is printed as a figure: a speed
// target is the benchmarks' to measure, and a busy machine's scheduling is not a fault of the app.
#include <gtest/gtest.h>
#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "push_to_talk_key.h"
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

constexpr const char* kDictated = "Grüße aus Köln — 你好，世界。😀 (a+b)=c;";
// What clipboard_user offer owns CLIPBOARD with, as UTF8_STRING.
constexpr const char* kUsersText = "user \xC3\xBC clipboard";
// The user's later copy (clipboard_user copy).
constexpr const char* kNewerCopy = "newer copy";

class ClipboardE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktop_ = new AppDesktop(); }
  static void TearDownTestSuite() {
    delete desktop_;
    desktop_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_CLIPBOARD_USER"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"), nullptr);
    home_.adopt();
    home_.change_settings([](settings::AppSettings& s) { s.direct_typing = false; });
  }

  void TearDown() override {
    desktop_->xdotool({"keyup", "Control_R"});
    if (app_.running()) app_.stop();
    for (auto* child : {&offer_, &copy_, &keeper_}) {
      if (child->running()) child->stop();
    }
    if (target_) target_->stop();
  }

  std::map<std::string, std::string> x_env() const { return desktop_->x().environment(); }

  // The target application, started and in front with nothing in it.
  void start_target(std::unique_ptr<TargetApp> app) {
    target_ = std::move(app);
    if (const auto missing = target_->missing_programs(); !missing.empty()) {
      GTEST_SKIP() << target_->name() << " needs " << missing.front() << " (scripts/install-deps.sh installs it)";
    }
    const auto dir = home_.root() / target_->name();
    std::filesystem::create_directories(dir);
    const auto started = target_->start(
        {desktop_->x().display(), x_env(), dir, std::filesystem::path(std::getenv("VELLOQUENT_DELIVERY_SCRIPTS"))});
    ASSERT_TRUE(started) << started.error();
  }

  // velloquent, whose one take gets `actions` from the service at its stop.
  void launch(json stop_actions) {
    stop_actions.push_back({{"send", kCompleted}});
    peer_ = home_.serve(
        {{"rules",
          {on_request("StartTranscription", {{{"send", kStarted}}}), on_request("StopTranscription", stop_actions)}}});
    app_ = home_.launch({std::getenv("VELLOQUENT_EXE")}, home_.environment(*desktop_));
    ASSERT_TRUE(home_.wait_started(kStartDeadline)) << home_.launch_errors();
  }

  // A clipboard_user process whose output goes to file, once it printed ready.
  Child start_user(const std::vector<std::string>& args, const std::string& file, const std::string& ready) {
    std::vector<std::string> argv{std::getenv("VELLOQUENT_CLIPBOARD_USER")};
    argv.insert(argv.end(), args.begin(), args.end());
    Child::Options options;
    options.env = x_env();
    options.stdout_file = home_.root() / file;
    auto child = Child::spawn(argv, options);
    EXPECT_TRUE(wait_until([&] { return output(file).find(ready) != std::string::npos; }, kStartDeadline))
        << file << ": " << output(file);
    return child;
  }
  std::string output(const std::string& file) const { return read_file(home_.root() / file); }

  // CLIPBOARD's targets now, as a client sees them: target -> hex.
  std::map<std::string, std::string> clipboard_now(const std::vector<std::string>& targets) const {
    std::vector<std::string> argv{std::getenv("VELLOQUENT_CLIPBOARD_USER"), "dump", "CLIPBOARD"};
    argv.insert(argv.end(), targets.begin(), targets.end());
    const auto result = run_tool(argv, x_env(), kTextDeadline);
    std::map<std::string, std::string> out;
    std::istringstream in(result.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string kind, target, hex;
      words >> kind >> target >> hex;
      if (kind == "DATA") out[target] = hex;
    }
    return out;
  }
  // Whether CLIPBOARD's UTF8_STRING becomes text (within the deadline).
  bool clipboard_becomes(const std::string& text, std::string& seen) const {
    return wait_until([&] { return (seen = clipboard_now({"UTF8_STRING"})["UTF8_STRING"]) == hex(text); },
                      kTextDeadline, 100ms);
  }

  // Holds right Ctrl over the speech and lets it go once the recorder has had it.
  void take() {
    static const std::vector<std::int16_t> samples = home_.speech("dictating into a real application");
    EXPECT_TRUE(target_->prepare());
    EXPECT_TRUE(desktop_->xdotool({"keydown", "Control_R"}));
    EXPECT_TRUE(wait_until([&] { return home_.logged("Recording started"); }, kStartDeadline)) << home_.log_text();
    EXPECT_TRUE(desktop_->pulse().feed_source(samples));
    EXPECT_TRUE(desktop_->xdotool({"keyup", "Control_R"}));
  }

  // The target holds exactly the dictated text and the take is stored, its paste reported done.
  void expect_delivered() {
    std::string held;
    wait_until(
        [&] {
          const auto now = target_->held();
          held = now ? *now : "(" + now.error() + ")";
          return held == kDictated;
        },
        kTextDeadline, 50ms);
    EXPECT_EQ(held, kDictated) << "hex " << hex(held) << "\n" << home_.log_text();
    EXPECT_TRUE(wait_until([&] { return home_.history().size() == 1; }, kTextDeadline)) << home_.log_text();
    EXPECT_TRUE(wait_until([&] { return home_.logged(std::string("Instant paste done: ")); }, kTextDeadline))
        << home_.log_text();
    EXPECT_FALSE(home_.logged("Instant paste failed")) << home_.log_text();
  }

  static inline AppDesktop* desktop_ = nullptr;
  AppHome home_;
  std::unique_ptr<peer::Peer> peer_;
  Child app_;
  std::unique_ptr<TargetApp> target_;
  Child offer_;
  Child copy_;
  Child keeper_;
};

// Ctrl+V scrolls in Emacs: it gets Shift+Insert, which yanks the clipboard, and the user's clipboard
// is back afterwards.
TEST_F(ClipboardE2E, EmacsGetsTheDictatedTextThroughShiftInsertAndTheUsersClipboardBack) {
  start_target(make_emacs());
  if (IsSkipped() || HasFatalFailure()) return;
  offer_ = start_user({"offer"}, "offer.out", "OFFERED");
  launch({{{"send", sentence(kDictated)}}});
  if (HasFatalFailure()) return;
  take();
  expect_delivered();
  EXPECT_TRUE(home_.logged("Pasting into Emacs with Shift+Insert (clipboard)")) << home_.log_text();
  std::string seen;
  EXPECT_TRUE(clipboard_becomes(kUsersText, seen)) << seen << "\n" << home_.log_text();
}

// The user copies something after the release, while the service still works on the text (it
// answers only once the copy is there): the paste that follows puts that copy back, not the older
// content saved at the press.
TEST_F(ClipboardE2E, ACopyMadeAfterTheReleaseBeforeThePasteIsWhatTheClipboardHoldsAfterThePaste) {
  start_target(make_toolkit_field("gtk"));
  if (IsSkipped() || HasFatalFailure()) return;
  offer_ = start_user({"offer"}, "offer.out", "OFFERED");
  copy_ = start_user({"copy", kNewerCopy}, "copy.out", "READY");
  launch({{{"hold", true}}, {{"send", sentence(kDictated)}}});
  if (HasFatalFailure()) return;
  // The recording has started: the clipboard was saved before it.
  take();
  ASSERT_EQ(::kill(copy_.pid(), SIGUSR1), 0);
  ASSERT_TRUE(wait_until([&] { return output("copy.out").find("OFFERED") != std::string::npos; }, kTextDeadline));
  ASSERT_FALSE(home_.logged("ASR on_final callback")) << home_.log_text();
  peer_->release_holds();
  expect_delivered();
  EXPECT_TRUE(home_.logged("Clipboard changed since the backup of take 1; read again")) << home_.log_text();
  std::string seen;
  EXPECT_TRUE(clipboard_becomes(kNewerCopy, seen)) << seen << "\n" << home_.log_text();
  EXPECT_EQ(clipboard_now({"text/html"})["text/html"], hex(std::string("<b>") + kNewerCopy + "</b>"));
}

// The user copies something while the paste is under way: the field asks for the text and, right
// after the request, takes the clipboard with a copy of its own, so that the copy comes while the
// paste's reads are not over (the owner hears of the request before it hears of the copy). The field
// gets the text, the copy stays, and nobody takes it from the user.
TEST_F(ClipboardE2E, ACopyMadeWhileThePasteIsUnderWayStaysTheUsers) {
  start_target(make_copying_paste_client(kNewerCopy));
  if (IsSkipped() || HasFatalFailure()) return;
  offer_ = start_user({"offer"}, "offer.out", "OFFERED");
  launch({{{"send", sentence(kDictated)}}});
  if (HasFatalFailure()) return;
  take();
  expect_delivered();
  EXPECT_NE(target_->output().find("COPIED"), std::string::npos) << target_->output();
  // The line follows the paste's "done".
  EXPECT_TRUE(wait_until(
      [&] { return home_.logged("Clipboard taken by another client during the paste of take 1; left as it is"); },
      kTextDeadline))
      << home_.log_text();
  // The reads ended with the copy, long before the deadline.
  EXPECT_FALSE(home_.logged("still being read")) << home_.log_text();
  std::string seen;
  EXPECT_TRUE(clipboard_becomes(kNewerCopy, seen)) << seen << "\n" << home_.log_text();
  EXPECT_EQ(target_->output().find("CLIPBOARD LOST"), std::string::npos) << target_->output();
}

// A clipboard manager that takes ownership of each new content takes our text over during the paste:
// the field still gets the text, and the user's clipboard goes back (the manager keeps it then).
TEST_F(ClipboardE2E, AManagerThatKeepsEachNewContentEndsUpWithTheUsersClipboard) {
  start_target(make_toolkit_field("gtk"));
  if (IsSkipped() || HasFatalFailure()) return;
  keeper_ = start_user({"keep", "100"}, "keeper.out", "KEEPING");
  offer_ = start_user({"offer"}, "offer.out", "OFFERED");
  const std::string kept_users = "KEPT " + hex(kUsersText);
  ASSERT_TRUE(wait_until([&] { return output("keeper.out").find(kept_users) != std::string::npos; }, kTextDeadline))
      << output("keeper.out");
  launch({{{"send", sentence(kDictated)}}});
  if (HasFatalFailure()) return;
  take();
  expect_delivered();
  // The manager kept our text during the paste and the user's once it was given back.
  const auto kept_ours = output("keeper.out").find("KEPT " + hex(kDictated));
  EXPECT_NE(kept_ours, std::string::npos) << output("keeper.out");
  EXPECT_TRUE(
      wait_until([&] { return output("keeper.out").find(kept_users, kept_ours) != std::string::npos; }, kTextDeadline))
      << output("keeper.out") << home_.log_text();
  std::string seen;
  EXPECT_TRUE(clipboard_becomes(kUsersText, seen)) << seen << "\n" << home_.log_text();
  EXPECT_FALSE(home_.logged("left as it is")) << home_.log_text();
}

// The clipboard backup's bound for a whole read: a take whose microphone waited for the backup has
// its first audio at the service this long after the press, or later.
constexpr auto kBackupBound = 1500ms;
// An owner that answers late gives its content this long after it was first asked.
constexpr int kLateOwnerMs = 10000;
constexpr auto kLateOwnerDeadline = std::chrono::milliseconds(3 * kLateOwnerMs);

// The user's copy in Emacs, and the content of the owners that answer late or never.
constexpr const char* kEmacsCopy = "copied in Emacs";
constexpr const char* kLateCopy = "copy of a late owner";
constexpr const char* kStalledCopy = "copy of an owner that never answers";
// What a backup that got nothing says.
constexpr const char* kEmptyBackupLine = "Clipboard backup of take 1 empty: its owner answered nothing";

enum class Owner {
  Emacs,           // Emacs, which gives the clipboard up when DELETE is converted
  ExitsWhileHeld,  // clipboard_user offer, stopped while the key is held, after it served the backup
  NeverAnswers,    // answers TARGETS, never the content
  AnswersLate,     // answers the content 10 s after it was first asked, before the paste
};

struct OwnerCase {
  const char* name;
  Owner owner;
  // CLIPBOARD's targets after the take (target -> text), none to check when empty.
  std::map<std::string, std::string> clipboard_after;
  // A line the log holds after the paste, or nullptr.
  const char* logged = nullptr;
};
void PrintTo(const OwnerCase& c, std::ostream* out) { *out << c.name; }

const std::vector<OwnerCase>& owner_cases() {
  static const std::vector<OwnerCase> cases = {
      {"Emacs", Owner::Emacs, {{"UTF8_STRING", kEmacsCopy}, {"STRING", kEmacsCopy}}},
      {"OwnerExitsWhileTheKeyIsHeld",
       Owner::ExitsWhileHeld,
       {{"UTF8_STRING", kUsersText},
        {"text/html", "<i>user</i> clipboard"},
        {"application/x-velloquent-user", std::string("\x00\x01\x02\xFF user", 9)}}},
      {"OwnerNeverAnswersTheContent", Owner::NeverAnswers, {}, kEmptyBackupLine},
      {"OwnerAnswersTenSecondsLate",
       Owner::AnswersLate,
       {{"UTF8_STRING", kLateCopy}, {"text/plain;charset=utf-8", kLateCopy}, {"STRING", kLateCopy}}},
  };
  return cases;
}

// When the lines of a take's start show in the app's log (written and flushed line by line), looked
// at every 2 ms from a thread of the test: where the time to the first audio went, for the message
// of a take that took too long.
class StartLines {
 public:
  StartLines(const AppHome& home, std::chrono::steady_clock::time_point since)
      : home_(home), since_(since), thread_([this] { watch(); }) {}
  ~StartLines() { stop(); }
  StartLines(const StartLines&) = delete;
  StartLines& operator=(const StartLines&) = delete;

  void stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // "line +N ms" for each line seen, in the order of the start.
  std::string report() {
    stop();
    std::ostringstream out;
    for (std::size_t i = 0; i < kLines.size(); ++i) {
      out << "  " << kLines[i] << ": ";
      if (seen_[i]) {
        out << "+" << std::chrono::duration<double, std::milli>(*seen_[i] - since_).count() << " ms\n";
      } else {
        out << "not seen\n";
      }
    }
    return out.str();
  }

 private:
  static constexpr std::array<const char*, 7> kLines = {
      "PTT press: start recording", "Overlay window created",  "Connecting to ASR WebSocket", "Recording started",
      "Audio stream started",       "Sent StartTranscription", "ASR session init response"};

  void watch() {
    while (!done_) {
      const auto text = home_.log_text();
      const auto now = std::chrono::steady_clock::now();
      bool all = true;
      for (std::size_t i = 0; i < kLines.size(); ++i) {
        if (!seen_[i] && text.find(kLines[i]) != std::string::npos) seen_[i] = now;
        all = all && seen_[i].has_value();
      }
      if (all) return;
      std::this_thread::sleep_for(2ms);
    }
  }

  const AppHome& home_;
  const std::chrono::steady_clock::time_point since_;
  std::array<std::optional<std::chrono::steady_clock::time_point>, kLines.size()> seen_;
  std::atomic<bool> done_ = false;
  std::thread thread_;
};

class ClipboardOwnerE2E : public ClipboardE2E, public ::testing::WithParamInterface<OwnerCase> {};

// The clipboard's owner at the press, then one paste take: the first audio before the backup's
// bound, the text delivered, and the clipboard afterwards what the owner's answer allows. The key is
// held until the case is ready for the paste (the owner that quits has quit, the late owner has
// answered).
TEST_P(ClipboardOwnerE2E, TheMicrophoneDoesNotWaitAndTheOwnersCopyComesBack) {
  const auto& c = GetParam();
  EmacsTarget* emacs = nullptr;
  if (c.owner == Owner::Emacs) {
    auto app = make_emacs();
    emacs = app.get();
    start_target(std::move(app));
  } else {
    start_target(make_toolkit_field("gtk"));
  }
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(target_->prepare());
  std::string owner_file;
  std::vector<std::string> content_targets;
  switch (c.owner) {
    case Owner::Emacs: {
      const auto copied = emacs->eval(std::string("(progn (gui-set-selection 'CLIPBOARD \"") + kEmacsCopy + "\") t)");
      ASSERT_TRUE(copied) << copied.error();
      std::string seen;
      ASSERT_TRUE(clipboard_becomes(kEmacsCopy, seen)) << seen;
      break;
    }
    case Owner::ExitsWhileHeld:
      owner_file = "offer.out";
      offer_ = start_user({"offer"}, owner_file, "OFFERED");
      content_targets = {"UTF8_STRING", "text/plain;charset=utf-8", "text/html", "application/x-velloquent-user"};
      break;
    case Owner::NeverAnswers:
      owner_file = "stall.out";
      offer_ = start_user({"stall", "-1", kStalledCopy}, owner_file, "OFFERED");
      break;
    case Owner::AnswersLate:
      owner_file = "stall.out";
      offer_ = start_user({"stall", std::to_string(kLateOwnerMs), kLateCopy}, owner_file, "OFFERED");
      content_targets = {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"};
      break;
  }
  if (HasFatalFailure()) return;
  const auto sent_all = [&] {
    const auto out = output(owner_file);
    for (const auto& target : content_targets) {
      if (out.find("SENT " + target + "\n") == std::string::npos) return false;
    }
    return true;
  };
  launch({{{"send", sentence(kDictated)}}});
  if (HasFatalFailure()) return;

  // The microphone has the speech and then silence for as long as the key is held.
  static const std::vector<std::int16_t> samples = home_.speech("dictating into a real application");
  static const std::vector<std::int16_t> silence(PulseSession::kSourceRate / 10, 0);
  PushToTalkKey key(desktop_->x().display());
  ASSERT_TRUE(key.ok());
  const auto pressed = key.press();
  StartLines start_lines(home_, pressed);
  std::atomic<bool> let_go = false;
  bool fed = false;
  std::thread microphone([&] {
    fed = desktop_->pulse().feed_source(samples);
    while (fed && !let_go) fed = desktop_->pulse().feed_source(silence);
  });
  if (c.owner == Owner::ExitsWhileHeld) {
    // The owner quits once the backup has had its content.
    EXPECT_TRUE(wait_until(sent_all, kTextDeadline)) << output(owner_file) << home_.log_text();
    offer_.stop();
    EXPECT_NE(run_tool({std::getenv("VELLOQUENT_CLIPBOARD_USER"), "dump", "CLIPBOARD"}, x_env(), kTextDeadline)
                  .out.find("OWNER 0\n"),
              std::string::npos);
  } else if (c.owner == Owner::AnswersLate) {
    // The take lasts until the owner has answered: the paste comes after its answer.
    EXPECT_TRUE(wait_until(sent_all, kLateOwnerDeadline)) << output(owner_file) << home_.log_text();
  }
  let_go = true;
  microphone.join();
  EXPECT_TRUE(fed);
  key.release();

  // The first audio frame, on the clock of the press.
  std::optional<std::chrono::steady_clock::time_point> first_audio;
  peer_->wait_for(
      [&](const std::vector<peer::ConnectionRecord>& all) {
        if (all.empty() || all.front().audio_times.empty()) return false;
        first_audio = all.front().audio_times.front();
        return true;
      },
      std::chrono::duration_cast<std::chrono::milliseconds>(kStartDeadline));
  ASSERT_TRUE(first_audio) << "no audio reached the service\n" << home_.log_text();
  const auto waited = std::chrono::duration<double, std::milli>(*first_audio - pressed).count();
  const auto lines = start_lines.report();
  std::cout << "[ figure   ] " << c.name << ": first audio at the service " << waited << " ms after the press\n"
            << lines;
  RecordProperty("first_audio_ms", std::to_string(waited));
  const double bound = std::chrono::duration<double, std::milli>(kBackupBound).count();
  EXPECT_LT(waited, bound) << "the first audio waited for the clipboard backup\n" << home_.log_text();

  expect_delivered();
  if (c.logged != nullptr) {
    EXPECT_TRUE(home_.logged(c.logged)) << home_.log_text();
  }
  for (const auto& [target, text] : c.clipboard_after) {
    std::string seen;
    EXPECT_TRUE(wait_until([&] { return (seen = clipboard_now({target})[target]) == hex(text); }, kTextDeadline, 100ms))
        << target << ": " << seen << " (" << unhex(seen)
        << ")\nTARGETS: " << unhex(clipboard_now({"TARGETS"})["TARGETS"]) << "\n"
        << (owner_file.empty() ? "" : output(owner_file)) << home_.log_text();
  }
}

INSTANTIATE_TEST_SUITE_P(Owners, ClipboardOwnerE2E, ::testing::ValuesIn(owner_cases()),
                         [](const auto& each) { return std::string(each.param.name); });

}  // namespace
}  // namespace velloquent::testing
