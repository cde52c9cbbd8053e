// Keys the user holds while a take delivers its text, end to end: the real velloquent on a private X
// session and sound server, espeak-ng speech in the microphone pipe, the local recognition service
// answering with final sentences during the take; what reaches the X client in front, history.db and
// the log are checked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <memory>
#include <thread>

#include "settings/settings.h"
#include "support/app/app_desktop_test.h"
#include "support/app/service_script.h"
#include "support/process.h"
#include "support/pulse_session.h"
#include "user_keyboard.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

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

class HeldKeysE2E : public LaunchedAppTest {
 protected:
  HeldKeysE2E() : LaunchedAppTest("held-keys-target") {}

  void SetUp() override {
    LaunchedAppTest::SetUp();
    if (HasFatalFailure()) return;
    keys_ = std::make_unique<UserKeyboard>(x_->display());
  }

  // Speaks into the microphone while the keys stay as they are.
  bool speak(const std::string& text) { return Speaker(*pulse_, speech(text)).finish(/*take_stopped=*/false); }

  std::unique_ptr<UserKeyboard> keys_;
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

// The user holds left Ctrl as well and lets go of right Ctrl first: that event still carries Ctrl,
// reads as a second press and starts nothing while the take records. The hold goes on; the next tap
// of right Ctrl releases it, and the take ends and is stored.
TEST_F(HeldKeysE2E, RightCtrlLetGoWhileLeftCtrlIsHeldLeavesTheTakeToTheNextRelease) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_audio(16000, {{{"send", sentence("Both keys.")}}}),
                on_request("StopTranscription", {{{"send", kCompleted}}})}}});
  start_app();
  start_client();
  ASSERT_TRUE(keys_->press("Control_R"));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(keys_->press("Control_L"));
  ASSERT_TRUE(keys_->release("Control_R"));
  ASSERT_TRUE(wait_until([&] { return count_logged("R-Cmd DOWN") == 2; }, kTextDeadline)) << log_text();
  ASSERT_TRUE(keys_->release("Control_L"));
  ASSERT_TRUE(speak("hello world, this is a dictation test"));
  EXPECT_TRUE(wait_until([&] { return client_text() == "Both keys."; }, kTextDeadline)) << client_text() << log_text();
  EXPECT_TRUE(history().empty());  // still held as far as the key monitor knows

  ASSERT_TRUE(keys_->press("Control_R"));
  ASSERT_TRUE(keys_->release("Control_R"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Both keys.");
  EXPECT_EQ(client_text(), "Both keys.");  // nothing delivered twice
  EXPECT_EQ(count_logged("Recording started"), 1);
  EXPECT_FALSE(logged("recording never started")) << log_text();
  EXPECT_FALSE(logged("watchdog: timeout"));
}

}  // namespace
}  // namespace velloquent::testing
