// Dictation end to end: the real velloquent on a private X session and sound server, holding right
// Ctrl (xdotool) while espeak-ng speech flows into the microphone pipe, with the local recognition
// service answering; what reaches the X client in front and the history database is checked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "settings/settings.h"
#include "support/app/app_desktop_test.h"
#include "support/app/desktop_tools.h"
#include "support/app/service_script.h"
#include "support/host_output.h"
#include "support/process.h"
#include "tray/tray_label.h"

namespace velloquent::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class DictationE2E : public LaunchedAppTest {
 protected:
  DictationE2E() : LaunchedAppTest("dictation-target") {}

  // Holds right Ctrl over the speech, then lets it go once the recorder has had it.
  void native_take(const std::vector<std::int16_t>& samples) { ASSERT_TRUE(hold_the_key(samples)); }

  // Visible top-level windows of the app (the main window is hidden, so during a take: the overlay).
  std::size_t visible_app_windows() {
    const auto out = root() / "windows.out";
    std::filesystem::remove(out);  // output files are appended to
    Child::Options options;
    options.env = x_->environment();
    options.stdout_file = out;
    auto tool = Child::spawn({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(app_.pid())}, options);
    tool.wait(20s);
    std::istringstream in(read_file(out));
    std::size_t n = 0;
    last_windows_.clear();
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      ++n;
      const auto name_out = root() / "name.out";
      std::filesystem::remove(name_out);
      Child::Options name_options;
      name_options.env = x_->environment();
      name_options.stdout_file = name_out;
      Child::spawn({"xdotool", "getwindowname", line}, name_options).wait(20s);
      last_windows_ += line + "='" + read_file(name_out) + "' ";
    }
    return n;
  }

  // The client's clipboard offer is back with every target: the restore follows the client's fetch
  // of the pasted text, so the client asks again until it is (or the deadline passes).
  void expect_clients_clipboard_back() {
    std::string dump;
    const bool back = wait_until(
        [&] {
          const auto start = client_output().size();
          client_command("DUMP text/html application/x-velloquent-test UTF8_STRING");
          if (!wait_until([&] { return client_output().find("DUMPED", start) != std::string::npos; }, kTextDeadline)) {
            return false;
          }
          dump = client_output().substr(start);
          return dump.find("DATA text/html 3c623e626f6c643c2f623e") != std::string::npos &&
                 dump.find("DATA application/x-velloquent-test 000102ff2062696e617279") != std::string::npos &&
                 dump.find("DATA UTF8_STRING 706c61696e20c3bc2074657874") != std::string::npos;
        },
        kTextDeadline);
    EXPECT_TRUE(back) << dump;
  }

  std::string last_windows_;
};

TEST_F(DictationE2E, FinalsDuringTheTakeArriveInOrderWhileTheKeyIsHeldAndOneEntryIsStored) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_audio(16000, {{{"send", sentence("Hello.")}}}),
                on_audio(40000, {{{"send", sentence("World.")}}}),
                on_request("StopTranscription", {{{"send", kCompleted}}})}}});
  start_app();
  start_client();
  const auto samples = speech("hello world, this is a dictation test");

  const auto windows_before = visible_app_windows();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  // The overlay shows during the take.
  EXPECT_TRUE(wait_until([&] { return visible_app_windows() == windows_before + 1; }, kTextDeadline))
      << windows_before << " " << visible_app_windows() << last_windows_;
  ASSERT_TRUE(pulse_->feed_source(samples));
  // Sentences reach the application one by one, each typed once (the service's sentences carry no
  // spaces between them).
  ASSERT_TRUE(wait_until([&] { return client_text() == "Hello.World."; }, kTextDeadline)) << client_text() << log_text();
  EXPECT_TRUE(logged("Direct typing done: Hello."));
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));

  ASSERT_TRUE(wait_until([&] { return logged("Paste (official fallback) skipped: on_final already pasted"); },
                         kTextDeadline))
      << log_text();
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline));
  const auto entry = history()[0];
  EXPECT_EQ(entry.text, "Hello.World.");
  EXPECT_EQ(entry.model, "official-asr");
  ASSERT_TRUE(entry.duration_ms.has_value());
  EXPECT_GT(*entry.duration_ms, 1000);
  EXPECT_EQ(client_text(), "Hello.World.");  // nothing pasted twice
  // The end of the take closes the overlay.
  EXPECT_TRUE(wait_until([&] { return visible_app_windows() == windows_before; }, kTextDeadline))
      << windows_before << " " << visible_app_windows() << last_windows_;
  const auto connections = peer_->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_NE(connections[0].query.find("dt=e2e-token"), std::string::npos);
}

const json kTwoSentences = {{"rules",
                             {on_request("StartTranscription", {{{"send", kStarted}}}),
                              on_audio(16000, {{{"send", sentence("Hello.")}}}),
                              on_audio(40000, {{{"send", sentence("World.")}}}),
                              on_request("StopTranscription", {{{"send", kCompleted}}})}}};

// Each of the take's two pastes gives the client its clipboard back: after the take every target the
// client offered is there again, as it was.
TEST_F(DictationE2E, TwoClipboardPastesByCtrlVLeaveTheClientsClipboardAsItWas) {
  start_peer(kTwoSentences);
  change_settings([](auto& s) { s.direct_typing = false; });
  start_app();
  start_client();
  client_command("OFFER");
  ASSERT_TRUE(wait_until([&] { return client_output().find("OFFERED") != std::string::npos; }, kTextDeadline));
  native_take(speech("hello world, this is a dictation test"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  ASSERT_TRUE(wait_until([&] { return client_text() == "Hello.World."; }, kTextDeadline)) << client_text() << log_text();
  ASSERT_TRUE(wait_until([&] { return count_logged("Instant paste done: ") == 2; }, kTextDeadline)) << log_text();
  EXPECT_EQ(count_logged("clipboard restored"), 0);  // a debug line: not in the log at level info
  expect_clients_clipboard_back();
}

TEST_F(DictationE2E, OneClipboardPasteRestoresEveryTargetOfTheClientsClipboard) {
  start_peer(sentence_after_audio("Only."));
  change_settings([](auto& s) { s.direct_typing = false; });
  start_app();
  start_client();
  client_command("OFFER");
  ASSERT_TRUE(wait_until([&] { return client_output().find("OFFERED") != std::string::npos; }, kTextDeadline));
  native_take(speech("only one sentence"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  ASSERT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << client_text();
  expect_clients_clipboard_back();
}

// One clipboard paste of "Only." into a client whose Ctrl+V behaves as told (a client command) over
// the client's clipboard of several targets; checks that these targets are back afterwards.
struct ClientPaste {
  std::string command;
  std::string acknowledged;
  std::string reaction;  // what the client reports once Ctrl+V came
};

class SlowClientE2E : public DictationE2E {
 protected:
  void TearDown() override {
    DictationE2E::TearDown();
    if (history_tool_.running()) history_tool_.stop();
  }

  // A clipboard history tool that reads the clipboard 500 ms after each owner change.
  void start_history_tool() {
    ASSERT_NE(std::getenv("VELLOQUENT_CLIPBOARD_HISTORY"), nullptr);
    history_file_ = root() / "history-tool.out";
    auto tool = start_reporting({std::getenv("VELLOQUENT_CLIPBOARD_HISTORY"), "--delay=500"}, x_->environment(),
                                history_file_, "READY ", kStartDeadline);
    ASSERT_TRUE(tool) << tool.error();
    history_tool_ = std::move(*tool);
  }
  std::string history_tool_output() const { return read_file(history_file_); }

  void paste_into(const ClientPaste& c, const std::vector<std::string>& client_args = {}) {
    start_peer(sentence_after_audio("Only."));
    change_settings([](auto& s) { s.direct_typing = false; });
    start_app();
    start_client(client_args);
    client_command(c.command);
    ASSERT_TRUE(wait_until([&] { return client_output().find(c.acknowledged) != std::string::npos; }, kTextDeadline));
    client_command("OFFER");
    ASSERT_TRUE(wait_until([&] { return client_output().find("OFFERED") != std::string::npos; }, kTextDeadline));
    native_take(speech("only one sentence"));
    ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
    ASSERT_TRUE(wait_until([&] { return client_output().find(c.reaction) != std::string::npos; }, kTextDeadline))
        << client_output() << log_text();
  }

  // A paste into a client that behaves as a terminal and carries its WM_CLASS.
  void terminal_paste(const std::string& wm_class, const std::string& terminal, const std::string& chord_line) {
    // The client's PRIMARY selection, to be found there again after the paste.
    paste_into({"OFFER-PRIMARY", "PRIMARY OFFERED", "TEXT " + hex("Only.")}, {"--class=" + wm_class, terminal});
    if (HasFatalFailure()) return;
    ASSERT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << hex(client_text());
    EXPECT_TRUE(logged(chord_line)) << log_text();
    expect_clients_clipboard_back();
    std::string primary;
    EXPECT_TRUE(wait_until(
        [&] {
          const auto start = client_output().size();
          client_command("DUMP-PRIMARY");
          if (!wait_until([&] { return client_output().find("PRIMARY ", start) != std::string::npos; },
                          kTextDeadline)) {
            return false;
          }
          primary = client_output().substr(start);
          return primary.find("PRIMARY " + hex("the user's selection")) != std::string::npos;
        },
        kTextDeadline))
        << primary;
    EXPECT_EQ(client_text(), "Only.");
  }

  Child history_tool_;
  std::filesystem::path history_file_;
};

// A client busy when Ctrl+V comes fetches the clipboard only 800 ms later: it still gets the
// dictated text, not its own old content, and that content is back afterwards.
TEST_F(SlowClientE2E, ClientFetchingLongAfterCtrlVStillGetsTheDictatedTextAndItsClipboardBack) {
  paste_into({"PASTE-LATE 800", "PASTE LATE 800", "PASTE ASKED"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << client_text() << log_text();
  expect_clients_clipboard_back();
  EXPECT_EQ(client_text(), "Only.");
  EXPECT_FALSE(logged("not fetched within"));
}

// A client that ignores Ctrl+V never fetches the text: its clipboard is back after the bounded wait.
TEST_F(SlowClientE2E, ClientIgnoringCtrlVGetsItsClipboardBackAfterTheFetchDeadline) {
  paste_into({"PASTE-IGNORE", "PASTE IGNORING", "PASTE IGNORED"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return logged("Pasted text of take 1 not fetched within 2000 ms; clipboard given back"); },
                         kTextDeadline))
      << log_text();
  expect_clients_clipboard_back();
  EXPECT_EQ(client_text(), "");
}

// A browser reads the clipboard several times for one Ctrl+V: TARGETS, then a text target and, a
// busy 300 ms later, another one. Every read gets the dictated text, and only after the last one is
// the client's clipboard back.
TEST_F(SlowClientE2E, ClientReadingSeveralTargetsForOneCtrlVGetsTheDictatedTextOnEveryRead) {
  paste_into({"PASTE-READS 300", "PASTE READS 300", "READ UTF8_STRING"});
  if (HasFatalFailure()) return;
  const auto out = client_output();
  EXPECT_NE(out.find("READ text/plain;charset=utf-8 " + hex("Only.") + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("READ UTF8_STRING " + hex("Only.") + "\n"), std::string::npos) << out;
  ASSERT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << client_text();
  expect_clients_clipboard_back();
  EXPECT_FALSE(logged("not fetched within")) << log_text();
}

// A history tool reads the clipboard 500 ms after each owner change, that is while our text waits for
// a client busy for 800 ms after Ctrl+V: its read is not the client's, so the client still gets the
// dictated text and its own clipboard back afterwards.
TEST_F(SlowClientE2E, HistoryToolReadingAfterAnOwnerChangeDoesNotCutASlowClientsPasteShort) {
  start_history_tool();
  if (HasFatalFailure()) return;
  paste_into({"PASTE-LATE 800", "PASTE LATE 800", "PASTE ASKED"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(wait_until([&] { return client_text() == "Only."; }, kTextDeadline)) << client_text() << log_text();
  expect_clients_clipboard_back();
  EXPECT_EQ(client_text(), "Only.");
  // The tool did read our text while the client was busy.
  EXPECT_NE(history_tool_output().find("HISTORY " + hex("Only.") + "\n"), std::string::npos) << history_tool_output();
}

// Terminals take Ctrl+V as the byte 0x16: a client whose WM_CLASS is a VTE terminal's gets
// Ctrl+Shift+V, one that is xterm's gets Shift+Insert with the text on PRIMARY, and the user's
// PRIMARY selection is back afterwards. Either holds exactly the dictated text.
TEST_F(SlowClientE2E, VteTerminalGetsCtrlShiftV) {
  terminal_paste("xfce4-terminal", "--terminal=vte", "Pasting into xfce4-terminal with Ctrl+Shift+V");
}

TEST_F(SlowClientE2E, XtermGetsShiftInsertWithTheTextOnPrimaryAndItsSelectionBackAfter) {
  terminal_paste("xterm", "--terminal=xterm", "Pasting into xterm with Shift+Insert");
}

// Escape is registered without modifiers, so it is pressed while a key that is no modifier (the
// recording shortcut F8) holds the take; with right Ctrl held it would arrive as Ctrl+Escape.
TEST_F(DictationE2E, EscapeCancelsTheTakeAndTheNextTakeWorks) {
  start_peer({{"connections", {sentence_at_stop("Cancelled."), sentence_at_stop("Second.")}}});
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("this take is cancelled")));
  // Escape while the push-to-talk key is still held: the X server reports it as Ctrl+Escape.
  ASSERT_TRUE(xdotool({"key", "Escape"}));
  ASSERT_TRUE(wait_until([&] { return logged("Cancelling recording..."); }, kTextDeadline)) << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return peer_->connections().size() == 1 && peer_->connections()[0].finished; },
                         kTextDeadline));
  ASSERT_TRUE(wait_until([&] { return logged("ASR final of cancelled take 1 dropped: Cancelled."); }, kTextDeadline))
      << log_text();
  EXPECT_EQ(client_text(), "");
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(logged("PTT release: stop recording"));

  // The second take's text is delivered and stored, though the first left its answers behind.
  const int started = count_logged("Recording started");
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return count_logged("Recording started") > started; }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("the second take")));
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Second.");
  ASSERT_TRUE(wait_until([&] { return client_text() == "Second."; }, kTextDeadline)) << client_text();
}

// A microphone that gives nothing for the first seconds of a take (a headset still switching on):
// the speech that follows is delivered and stored like any other take.
TEST_F(DictationE2E, MicrophoneSilentAtTheStartOfATakeStillDeliversItsSpeech) {
  start_peer(sentence_after_audio("Slow start."));
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  // The part of the scenario a test cannot wait out by a condition: the device stays silent while
  // the key is held.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(pulse_->feed_source(speech("this take starts late")));
  ASSERT_TRUE(wait_until([&] { return client_text() == "Slow start."; }, kTextDeadline)) << client_text() << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Slow start.");
  EXPECT_EQ(client_text(), "Slow start.");
}

// The service goes away in the middle of a held take, after its first sentence: that sentence stays
// typed once, the take ends at the release, and the next take works.
TEST_F(DictationE2E, ServiceDroppingTheConnectionMidTakeKeepsWhatWasTypedAndTheNextTakeWorks) {
  start_peer({{"connections",
               {{{"rules",
                  {on_request("StartTranscription", {{{"send", kStarted}}}),
                   on_audio(16000, {{{"send", sentence("Before.")}}}),
                   on_audio(40000, {{{"drop", true}}})}}},
                sentence_at_stop("After.")}}});
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("the service goes away in the middle of this take")));
  ASSERT_TRUE(wait_until([&] { return client_text() == "Before."; }, kTextDeadline)) << client_text() << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  // What the service said before it went is the take's text.
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Before.");
  EXPECT_EQ(client_text(), "Before.");

  native_take(speech("and the next take goes through"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 2; }, kTextDeadline)) << log_text();
  const auto entries = history();
  EXPECT_TRUE(entries[0].text == "After." || entries[1].text == "After.");
  ASSERT_TRUE(wait_until([&] { return client_text() == "Before.After."; }, kTextDeadline)) << client_text();
}

// The sound server takes seconds to open the microphone (frozen at the press): the take held
// through it records the speech that follows and delivers it.
TEST_F(DictationE2E, SoundServerSlowToOpenTheMicrophoneStillRecordsAHeldTake) {
  start_peer(sentence_after_audio("Opened late."));
  start_app();
  start_client();
  pulse_->pause();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  // The part of the scenario a test cannot wait out by a condition: the server stays frozen for a
  // while after the press.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(logged("Audio stream started"));
  pulse_->resume();
  ASSERT_TRUE(wait_until([&] { return logged("Audio stream started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("the microphone opened late")));
  ASSERT_TRUE(wait_until([&] { return client_text() == "Opened late."; }, kTextDeadline)) << client_text() << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Opened late.");
  EXPECT_EQ(client_text(), "Opened late.");
}

// A tap while the sound server is still opening the microphone: the take ends without recording,
// nothing of it is typed or stored once the device does open, and the next take works.
TEST_F(DictationE2E, TapWhileTheMicrophoneIsStillOpeningDeliversNothingAndTheNextTakeWorks) {
  start_peer(sentence_at_stop("Next."));
  start_app();
  start_client();
  pulse_->pause();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("PTT release: recording never started, discarding"); }, kTextDeadline))
      << log_text();
  pulse_->resume();
  // Once the device opens, the abandoned take's capture ends at once.
  ASSERT_TRUE(wait_until([&] { return logged("Audio capture dropped: the take ended while the device was opening"); },
                         kTextDeadline))
      << log_text();
  EXPECT_TRUE(history().empty());
  EXPECT_EQ(client_text(), "");

  native_take(speech("the next take after the tap"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Next.");
  ASSERT_TRUE(wait_until([&] { return client_text() == "Next."; }, kTextDeadline)) << client_text();
}

// The service never answers the end of the audio: the take still ends once the session's final
// wait has passed, with the sentence it did send typed once and stored.
TEST_F(DictationE2E, ServiceSilentAfterTheEndOfTheAudioStillEndsTheTakeWithWhatItSent) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_audio(16000, {{{"send", sentence("Only this.")}}})}}});
  start_app();
  start_client();
  native_take(speech("the service falls silent after this"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Only this.");
  EXPECT_EQ(client_text(), "Only this.");
  ASSERT_EQ(peer_->connections().size(), 1u);
}

TEST_F(DictationE2E, TakeShorterThanTheMinimumIsDroppedWithoutEntry) {
  start_peer(kTwoSentences);
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording too short ("); }, kTextDeadline)) << log_text();
  EXPECT_TRUE(history().empty());
  EXPECT_FALSE(logged("Waiting for streaming transcription to complete..."));
}

// The service answers a too-short take's end of audio with a sentence: the take has ended, so the
// sentence is typed nowhere and stored nowhere.
TEST_F(DictationE2E, LateFinalOfATooShortTakeIsNeitherTypedNorStored) {
  start_peer(sentence_at_stop("Late."));
  start_app();
  start_client();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording too short ("); }, kTextDeadline)) << log_text();
  ASSERT_TRUE(wait_until([&] { return peer_->connections().size() == 1 && peer_->connections()[0].finished; },
                         kTextDeadline));
  // The sentence comes either after the end (dropped on arrival) or while the stop is deciding (its
  // paste then finds the take discarded).
  ASSERT_TRUE(wait_until(
      [&] {
        return logged("ASR final of ended take 1 dropped: Late.") || logged("Instant paste of discarded take 1 skipped");
      },
      kTextDeadline))
      << log_text();
  EXPECT_FALSE(logged("Direct typing done: Late."));
  EXPECT_EQ(client_text(), "");
  EXPECT_TRUE(history().empty());
}

TEST_F(DictationE2E, RefusedServiceReportsTheErrorAndTheNextTakeWorks) {
  start_peer({{"connections", {{{"reject", 403}}, sentence_at_stop("Recovered.")}}});
  start_app();
  start_client();
  native_take(speech("the service refuses this one"));
  ASSERT_TRUE(wait_until([&] { return logged("Transcription failed: "); }, kTextDeadline)) << log_text();
  EXPECT_TRUE(history().empty());
  native_take(speech("and accepts this one"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Recovered.");
  ASSERT_TRUE(wait_until([&] { return client_text() == "Recovered."; }, kTextDeadline)) << client_text();
}

TEST_F(DictationE2E, RecordingShortcutReplacesTheNativeKey) {
  start_peer(sentence_at_stop("Combination."));
  change_settings([](auto& s) { s.shortcut = "Ctrl+Alt+R"; });
  start_app();
  ASSERT_TRUE(logged("Velloquent started. Shortcut: Ctrl+Alt+R"));
  start_client();
  // The native key is paused.
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("R-Cmd DOWN"); }, kTextDeadline)) << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  EXPECT_FALSE(logged("PTT press: start recording"));

  ASSERT_TRUE(xdotool({"keydown", "ctrl+alt+r"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("pressed as a combination")));
  ASSERT_TRUE(xdotool({"keyup", "ctrl+alt+r"}));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_TRUE(logged("Shortcut released: stop recording"));
  EXPECT_EQ(history()[0].text, "Combination.");
}

// The polishing service answers only after the commit, without a final sentence during the take: the
// waiter's fallback types its polished text.
TEST_F(DictationE2E, PolishingDeliversThePolishedTextThroughTheFallback) {
  const json created = {{"type", "session.created"}};
  const json completed = {{"type", "session.completed"}};
  const json polished = {{"type", "polish.result"}, {"polish", {{"polished_text", "Polished text."}, {"original_text", "polished text"}}}};
  start_peer({{"rules",
               {on_request("session.create", {{{"send", created}}}),
                on_request("audio.commit", {{{"send", polished}}, {{"send", completed}}})}}});
  change_settings([](auto& s) { s.polish_mode = true; });
  start_app();
  start_client();
  native_take(speech("polish this text please"));
  ASSERT_TRUE(wait_until([&] { return logged("Transcription: Polished text."); }, kTextDeadline)) << log_text();
  EXPECT_EQ(client_text(), "");  // the fallback waits 2 s for a final first
  ASSERT_TRUE(wait_until([&] { return client_text() == "Polished text."; }, kTextDeadline)) << client_text();
  EXPECT_TRUE(wait_until([&] { return logged("Direct typing (fallback) done: Polished text."); }, kTextDeadline));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline));
  EXPECT_EQ(history()[0].text, "Polished text.");
  EXPECT_EQ(history()[0].model, "official-polish");
  ASSERT_EQ(peer_->connections().size(), 1u);
  EXPECT_EQ(peer_->connections()[0].path, "/polish-service/api/v1/realtime");
}

TEST_F(DictationE2E, ServiceFailingOnStartReportsItsErrorAndTheNextTakeWorks) {
  start_peer({{"connections",
               {{{"rules", {on_request("StartTranscription", {{{"send", {{"event", "Failed"}, {"msg", "no quota"}}}}})}}},
                sentence_at_stop("Fine.")}}});
  start_app();
  start_client();
  native_take(speech("this one fails"));
  ASSERT_TRUE(wait_until([&] { return logged("Transcription failed: ASR error on start: no quota"); }, kTextDeadline))
      << log_text();
  EXPECT_TRUE(history().empty());
  native_take(speech("this one works"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Fine.");
  ASSERT_TRUE(wait_until([&] { return client_text() == "Fine."; }, kTextDeadline)) << client_text();
}

// Quitting from the tray while the key is held and the take records: the process ends at once with
// status 0 and the take leaves nothing behind.
TEST_F(DictationE2E, QuitFromTheTrayDuringATakeExitsCleanly) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_audio(16000, {{{"send", sentence("Before quit.")}}}),
                on_request("StopTranscription", {{{"send", sentence("After quit.")}}, {{"send", kCompleted}}})}}});
  start_app();
  start_client();
  std::optional<std::string> bus;
  ASSERT_TRUE(wait_until([&] { return (bus = bus_name_of(app_.pid(), env())).has_value(); }, kStartDeadline));
  const auto layout = run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path",
                                "/org/ayatana/NotificationItem/main/Menu", "--method",
                                "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []"},
                               env());
  const std::string quit_label = "'label': <'" + tray::tray_label("quit", settings::default_ui_language()) + "'>";
  const auto at = layout.out.find(quit_label);
  ASSERT_NE(at, std::string::npos) << layout.out;
  const auto open = layout.out.rfind("<(", at);
  const std::string quit_id = layout.out.substr(open + 2, layout.out.find(',', open) - open - 2);

  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording started"); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(pulse_->feed_source(speech("hello while quitting")));
  ASSERT_TRUE(wait_until([&] { return client_text() == "Before quit."; }, kTextDeadline)) << client_text() << log_text();
  run_tool({"gdbus", "call", "--session", "--dest", *bus, "--object-path", "/org/ayatana/NotificationItem/main/Menu",
            "--method", "com.canonical.dbusmenu.Event", "--", quit_id, "clicked", "<0>", "0"},
           env());
  EXPECT_EQ(app_.wait(kTextDeadline), std::optional<int>(0)) << read_file(root() / "app.err");
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  EXPECT_TRUE(logged("Quit during take 1: cancelled")) << log_text();
  EXPECT_FALSE(logged("Quit: take threads still running"));
  EXPECT_EQ(client_text(), "Before quit.");
  EXPECT_TRUE(history().empty());
  const auto err = read_file(root() / "app.err");
  EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
  EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
}

// With the sound server gone a take cannot open a microphone: it ends at once with the recorder's
// error for the main page's banner and delivers nothing; once the server is back the next take works.
TEST_F(DictationE2E, NoSoundServerEndsTheTakeWithItsErrorAndTheNextTakeWorksOnceItIsBack) {
  start_peer(sentence_at_stop("Back again."));
  change_settings([](auto& s) { s.sound_enabled = false; });
  start_app();
  start_client();
  pulse_->stop();
  ASSERT_TRUE(xdotool({"keydown", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("Recording failed: "); }, kStartDeadline)) << log_text();
  ASSERT_TRUE(xdotool({"keyup", "Control_R"}));
  ASSERT_TRUE(wait_until([&] { return logged("PTT release: recording never started, discarding"); }, kTextDeadline))
      << log_text();
  EXPECT_FALSE(logged("Waiting for streaming transcription to complete..."));
  EXPECT_EQ(client_text(), "");
  EXPECT_TRUE(history().empty());

  pulse_->restart();
  native_take(speech("the sound server is back"));
  ASSERT_TRUE(wait_until([&] { return history().size() == 1; }, kTextDeadline)) << log_text();
  EXPECT_EQ(history()[0].text, "Back again.");
  ASSERT_TRUE(wait_until([&] { return client_text() == "Back again."; }, kTextDeadline)) << client_text();
}

}  // namespace
}  // namespace velloquent::testing
