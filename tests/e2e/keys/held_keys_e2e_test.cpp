// Keys the user holds while a take delivers its text, end to end: the real velloquent on a private X
// session and sound server, espeak-ng speech in the microphone pipe, the local recognition service
// answering with final sentences during the take; what reaches the X client in front, history.db and
// the log are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "history/history.h"
#include "peer/service/test_peer.h"
#include "settings/settings.h"
#include "support/process.h"
#include "support/pulse_session.h"
#include "support/x_session.h"
#include "user_keyboard.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto kStartDeadline = 40s;
constexpr auto kTextDeadline = 30s;

json sentence(const std::string& text) { return {{"event", "SentenceEnd"}, {"result", {{"result", text}}}}; }
const json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "t-1"}};
const json kCompleted = {{"event", "TranscriptionCompleted"}};
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}
json on_audio(int bytes, json actions) { return {{"when", {{"audio_bytes", bytes}}}, {"do", std::move(actions)}}; }
// A connection that answers with two final sentences while the audio flows.
json two_sentences(const std::string& first, const std::string& second) {
  return {{"rules",
           {on_request("StartTranscription", {{{"send", kStarted}}}), on_audio(16000, {{{"send", sentence(first)}}}),
            on_audio(40000, {{{"send", sentence(second)}}}),
            on_request("StopTranscription", {{{"send", kCompleted}}})}}};
}

// Reads the microphone pipe while it lives: once a take has stopped recording nothing else does, and
// the rest of its speech could not be written.
class PipeDrain {
 public:
  explicit PipeDrain(const std::filesystem::path& pipe)
      : fd_(::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)), reader_([this] {
          std::array<char, 4096> buffer{};
          while (!stop_) {
            if (::read(fd_, buffer.data(), buffer.size()) <= 0) std::this_thread::sleep_for(5ms);
          }
        }) {}
  ~PipeDrain() {
    stop_ = true;
    reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// Speech flowing into the microphone on a thread of its own, from construction to finish().
class Speaker {
 public:
  Speaker(const PulseSession& pulse, std::vector<std::int16_t> samples)
      : pulse_(pulse),
        length_(std::chrono::milliseconds(samples.size() * 1000 / PulseSession::kSourceRate)),
        thread_([this, samples = std::move(samples)] {
          ok_ = pulse_.feed_source(samples);
          done_ = true;
        }) {}
  ~Speaker() {
    if (thread_.joinable()) finish(/*take_stopped=*/true);
  }

  // Waits until all of it is written. Once the take stopped recording nothing reads the pipe any more:
  // then, or when the speech should long be over (a take that ended early), the rest is drained.
  bool finish(bool take_stopped) {
    if (take_stopped || !wait_until([&] { return done_.load(); }, length_ + kSlack)) {
      PipeDrain drain(pulse_.source_pipe());
      thread_.join();
    } else {
      thread_.join();
    }
    return ok_;
  }

 private:
  static constexpr auto kSlack = std::chrono::seconds(10);
  const PulseSession& pulse_;
  const std::chrono::milliseconds length_;
  std::atomic<bool> done_{false};
  bool ok_ = false;
  std::thread thread_;
};

std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

class HeldKeysE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    x_ = new XSession();
    pulse_ = new PulseSession();
  }
  static void TearDownTestSuite() {
    delete pulse_;
    delete x_;
    pulse_ = nullptr;
    x_ = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(std::getenv("VELLOQUENT_EXE"), nullptr);
    ASSERT_NE(std::getenv("VELLOQUENT_X_CLIENT"), nullptr);
    std::filesystem::create_directories(work());
    std::filesystem::create_directories(home() / ".velloquent");
    ::setenv("HOME", home().c_str(), 1);  // this process writes the settings the app reads
    keys_ = std::make_unique<UserKeyboard>(x_->display());
  }

  void TearDown() override {
    // A failed case must not leave a key held for the next one.
    xdotool({"keyup", "Control_R", "ctrl+alt+r", "F8"});
    if (app_.running()) app_.stop();
    if (client_.running()) client_.stop();
  }

  std::filesystem::path work() const { return root_.path() / "work"; }
  std::filesystem::path home() const { return root_.path() / "home"; }

  std::map<std::string, std::string> env() const {
    auto e = x_->environment();
    for (auto& [k, v] : pulse_->environment()) e[k] = v;
    e["HOME"] = home().string();
    e["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
    return e;
  }

  void start_peer(const json& script) {
    const auto cert = peer::make_self_signed_certificate();
    peer_ = std::make_unique<peer::Peer>(script, cert);
    write_file(root_.path() / "ca.pem", cert.cert_pem);
    write_file(work() / ".env", "VELLOQUENT_HOST_DEFAULT=" + peer_->host() + "\nVELLOQUENT_CA_FILE=" +
                                    (root_.path() / "ca.pem").string() + "\nVELLOQUENT_ACCESS_TOKEN=e2e-token\n");
  }

  void change_settings(const std::function<void(settings::AppSettings&)>& edit) {
    auto s = settings::get_settings();
    edit(s);
    settings::save_settings_file(s);
  }

  std::string log_text() const {
    std::string all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(home() / ".velloquent" / "logs", ec)) {
      all += read_file(entry.path());
    }
    return all;
  }
  bool logged(const std::string& text) const { return log_text().find(text) != std::string::npos; }
  int count_logged(const std::string& text) const {
    const auto all = log_text();
    int n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
    return n;
  }

  void start_app() {
    Child::Options options;
    options.env = env();
    options.cwd = work();
    options.stdout_file = root_.path() / "app.out";
    options.stderr_file = root_.path() / "app.err";
    app_ = Child::spawn({std::getenv("VELLOQUENT_EXE")}, options);
    ASSERT_TRUE(wait_until([&] { return logged("Velloquent started. Shortcut: "); }, kStartDeadline))
        << read_file(root_.path() / "app.err");
  }

  // The X client in front, focused.
  void start_client() {
    Child::Options options;
    options.env = x_->environment();
    options.stdout_file = root_.path() / "client.out";
    ::mkfifo(commands().c_str(), 0600);
    client_ = Child::spawn({std::getenv("VELLOQUENT_X_CLIENT"), "--title=held-keys-target",
                            "--commands=" + commands().string()},
                           options);
    ASSERT_TRUE(wait_until([&] { return read_file(root_.path() / "client.out").find("READY ") != std::string::npos; },
                           kStartDeadline));
  }

  std::filesystem::path commands() const { return root_.path() / "client.commands"; }
  void client_command(const std::string& line) { write_file(commands(), line + "\n"); }

  // The client's text as it last reported it.
  std::string client_text() const {
    std::istringstream in(read_file(root_.path() / "client.out"));
    std::string line;
    std::string text;
    while (std::getline(in, line)) {
      if (line.rfind("TEXT ", 0) == 0) text = unhex(line.substr(5));
    }
    return text;
  }

  bool xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child::Options options;
    options.env = x_->environment();
    auto tool = Child::spawn(argv, options);
    return tool.wait(20s) == std::optional<int>(0);
  }

  std::vector<history::HistoryEntry> history() const {
    auto store = history::HistoryManager::open(home() / ".velloquent");
    if (!store) return {};
    auto entries = (*store)->get_entries();
    return entries ? *entries : std::vector<history::HistoryEntry>{};
  }

  std::vector<std::int16_t> speech(const std::string& text) { return speech_samples_48k(text, root_.path()); }
  // Speaks into the microphone while the keys stay as they are.
  bool speak(const std::string& text) { return Speaker(*pulse_, speech(text)).finish(/*take_stopped=*/false); }

  static inline XSession* x_ = nullptr;
  static inline PulseSession* pulse_ = nullptr;
  TempDir root_;
  std::unique_ptr<UserKeyboard> keys_;
  std::unique_ptr<peer::Peer> peer_;
  Child app_;
  Child client_;
};

// The recording shortcut's letter is typed and pasted into the client while the combination is held;
// the take goes on until the combination's own release.
TEST_F(HeldKeysE2E, FinalsWithTheShortcutsLetterArriveWhileItIsHeldAndOnlyItsReleaseEndsTheTake) {
  struct Take {
    bool direct_typing;
    std::string first;
    std::string second;
  };
  const Take takes[] = {
      {true, "Rear roar.", "Red rover."},
      {false, "Rare rain.", "Ruby road."},
  };
  json connections = json::array();
  for (const auto& t : takes) connections.push_back(two_sentences(t.first, t.second));
  start_peer({{"connections", connections}});
  change_settings([](auto& s) { s.shortcut = "Ctrl+Alt+R"; });
  start_app();
  start_client();
  std::size_t stored = 0;
  for (const auto& t : takes) {
    SCOPED_TRACE(t.direct_typing ? "typed" : "pasted");
    change_settings([&](auto& s) { s.direct_typing = t.direct_typing; });
    client_command("CLEAR");
    ASSERT_TRUE(wait_until([&] { return client_text().empty(); }, kTextDeadline));
    const int started = count_logged("Recording started");
    const int released = count_logged("Shortcut released: stop recording");
    ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+r"}));
    ASSERT_TRUE(wait_until([&] { return count_logged("Recording started") > started; }, kStartDeadline)) << log_text();
    ASSERT_TRUE(speak("hello world, this is a dictation test"));
    const std::string text = t.first + t.second;
    EXPECT_TRUE(wait_until([&] { return client_text() == text; }, kTextDeadline)) << client_text() << log_text();
    // Still held: nothing has ended the take.
    EXPECT_EQ(count_logged("Shortcut released: stop recording"), released) << log_text();
    EXPECT_EQ(history().size(), stored);
    ASSERT_TRUE(xdotool({"keyup", "ctrl+alt+r"}));
    ASSERT_TRUE(wait_until([&] { return count_logged("Shortcut released: stop recording") == released + 1; },
                           kTextDeadline))
        << log_text();
    ASSERT_TRUE(wait_until([&] { return history().size() == stored + 1; }, kTextDeadline)) << log_text();
    ++stored;
    EXPECT_EQ(history()[0].text, text);
    EXPECT_EQ(client_text(), text);  // nothing delivered twice
  }
  EXPECT_EQ(count_logged("Shortcut pressed: start recording"), 2);
}

// A tap of the combination ends its take (its release may reach the key monitor before the press
// reaches the shortcut), and the combination starts the next take.
TEST_F(HeldKeysE2E, ATapOfTheShortcutEndsItsTakeAndTheNextHoldWorks) {
  start_peer({{"connections",
               {{{"rules", {on_request("StartTranscription", {{{"send", kStarted}}})}}},
                two_sentences("Next.", "Take.")}}});
  change_settings([](auto& s) { s.shortcut = "Ctrl+Alt+R"; });
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"key", "ctrl+alt+r"}));
  ASSERT_TRUE(wait_until([&] { return logged("Shortcut released: stop recording"); }, kTextDeadline)) << log_text();
  ASSERT_TRUE(wait_until([&] { return logged("Recording too short ("); }, kTextDeadline)) << log_text();
  EXPECT_TRUE(history().empty());
  // The first session ends without an answer to its stop (long after the 500 ms press debounce); its
  // take has ended, so its result is dropped.
  ASSERT_TRUE(wait_until([&] { return logged("Streaming result of ended take 1 dropped"); }, kTextDeadline))
      << log_text();

  ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+r"}));
  ASSERT_TRUE(wait_until([&] { return count_logged("Shortcut pressed: start recording") == 2; }, kStartDeadline))
      << log_text();
  ASSERT_TRUE(wait_until([&] { return count_logged("Recording started") == 2; }, kStartDeadline)) << log_text();
  ASSERT_TRUE(speak("hello world, this is a dictation test"));
  ASSERT_TRUE(xdotool({"keyup", "ctrl+alt+r"}));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Next.Take.");
  EXPECT_EQ(count_logged("Shortcut released: stop recording"), 2);
}

// Escape is registered for the take; pressed while a bare-key recording shortcut is held, it cancels.
TEST_F(HeldKeysE2E, EscapeCancelsATakeWhileTheShortcutIsHeld) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_request("StopTranscription", {{{"send", sentence("Cancelled.")}}, {{"send", kCompleted}}})}}});
  change_settings([](auto& s) { s.shortcut = "F8"; });
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"keydown", "F8"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(speak("this take is cancelled"));
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_until([&] { return logged("Cancelling recording..."); }, kTextDeadline)) << log_text();
  ASSERT_TRUE(xdotool({"keyup", "F8"}));
  ASSERT_TRUE(wait_until([&] { return peer_->connections().size() == 1 && peer_->connections()[0].finished; },
                         kTextDeadline));
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(client_text(), "");
  EXPECT_FALSE(logged("Shortcut released: stop recording"));
}

// The user lets go of the push-to-talk key while the paste chord holds Ctrl: that release ends the
// take at once (not the watchdog a minute later), and it is not read as another press.
TEST_F(HeldKeysE2E, ReleasingThePushToTalkKeyDuringThePasteChordEndsTheTake) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}), on_audio(16000, {{{"send", sentence("Chord.")}}}),
                on_request("StopTranscription", {{{"send", kCompleted}}})}}});
  change_settings([](auto& s) { s.direct_typing = false; });
  start_app();
  start_client();
  ASSERT_TRUE(keys_->press("Control_R"));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  Speaker speaker(*pulse_, speech("hello world, this is a dictation test"));
  // The chord's Ctrl (left Ctrl) goes down: let go of right Ctrl now.
  const bool chord = keys_->wait_down("Control_L", kTextDeadline);
  keys_->release("Control_R");
  const bool during_chord = keys_->is_down("Control_L");
  ASSERT_TRUE(speaker.finish(/*take_stopped=*/true));
  ASSERT_TRUE(chord) << log_text();
  EXPECT_TRUE(during_chord) << "the release came after the chord";
  ASSERT_TRUE(wait_until([&] { return logged("PTT release: stop recording"); }, kTextDeadline)) << log_text();
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Chord.");
  EXPECT_TRUE(wait_until([&] { return client_text() == "Chord."; }, kTextDeadline)) << client_text();
  EXPECT_EQ(count_logged("R-Cmd DOWN"), 1) << log_text();
  EXPECT_EQ(count_logged("R-Cmd UP"), 1) << log_text();
  EXPECT_EQ(count_logged("PTT release: stop recording"), 1);
  EXPECT_FALSE(logged("watchdog: timeout"));
  EXPECT_FALSE(keys_->is_down("Control_R"));
}

}  // namespace
}  // namespace velloquent::testing
