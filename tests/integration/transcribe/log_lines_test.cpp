// The key log lines of each session, in order, for one ordinary take or retry against the peer.
#include <gtest/gtest.h>

#include "doubles/log_capture.h"
#include "session_fixture.h"
#include "transcribe/asr_stream.h"
#include "transcribe/oneshot.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/polish_stream.h"

namespace velloquent::transcribe::test {
namespace {

using nlohmann::json;

// Builds one peer rule: when the peer receives the request named `name`, it runs `actions` in
// order, each a JSON object such as {"send": reply}.
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}
// Builds a rule that fires on an audio count rather than a request; here `n` = 1 makes the peer
// answer once the first PCM frame has arrived, so replies reach the streaming ASR session while it
// is still recording.
json on_frames(int n, json actions) { return {{"when", {{"audio_frames", n}}}, {"do", std::move(actions)}}; }

const json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "abc"}};
const json kChanged = {{"event", "Changed"}, {"result", {{"result", "Hel"}}}};
// The trailing space in "Hello. " is kept in the streaming result "Hello. World" but trimmed from
// the one-shot result "Hello.", as the cases below expect.
const json kHello = {{"event", "SentenceEnd"}, {"result", {{"result", "Hello. "}, {"sentence_id", "1"}}}};
const json kWorld = {{"event", "SentenceEnd"}, {"result", {{"result", "World"}, {"sentence_id", "2"}}}};
const json kAsrDone = {{"event", "TranscriptionCompleted"}};
const json kCreated = {{"type", "session.created"}};
const json kFinal = {{"type", "transcription.final"},
                     {"transcription", {{"text", "hello"}, {"polished_text", "Hello."}, {"start_time", 0}, {"end_time", 9}}}};
const json kPolishResult = {{"type", "polish.result"}, {"polish", {{"polished_text", "Hello!"}, {"original_text", "hello"}}}};
const json kPolishDone = {{"type", "session.completed"}};

// Picks which of the four entry points a case drives; the two one-shot kinds take a whole WAV
// buffer and ignore the PCM channel.
enum class Session { AsrStream, PolishStream, AsrOneShot, PolishOneShot };

// One table row: the peer script, the text the session must return, and the log lines it must
// write.
struct LogCase {
  std::string name;
  Session session;
  json script;
  std::string result;
  // Expected log lines, each prefixed with its level ("info ") as the capture reports them; reply
  // lines embed the exact `dump()` of the JSON the peer sent.
  std::vector<std::string> lines;
};

// Lets gtest print a case by its name instead of dumping the whole struct in failure messages.
void PrintTo(const LogCase& c, std::ostream* os) { *os << c.name; }

class SessionLogTest : public PeerTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(SessionLogTest, KeyLinesInOrder) {
  const LogCase& c = GetParam();
  start_peer(c.script);
  // The capture is opened after the peer starts and before any session runs, so only the session's
  // lines under the transcribe target are collected.
  velloquent::testing::LogCapture log(base::kTargetTranscribe);
  Runtime runtime;
  ResultWaiter waiter;
  Texts finals;
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  // One 640-byte chunk is queued before the session starts, which is why the expected streaming
  // lines report "1 chunks sent".
  ASSERT_TRUE(pcm_tx.send(bytes_of(640)));
  switch (c.session) {
    case Session::AsrStream:
      run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, finals.callback(), {},
                             waiter.callback());
      // The recording ends once the first sentence has been handed over.
      EXPECT_TRUE(testing::wait_until([&] { return finals.size() == 1; }, 20s));
      break;
    // The polish stream needs no wait here: its only final reply arrives after audio.commit, which
    // is sent once the stream is closed below.
    case Session::PolishStream:
      run_polish_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, finals.callback(), {},
                                waiter.callback());
      break;
    case Session::AsrOneShot:
      transcribe_with_asr(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, "tok", waiter.callback());
      break;
    case Session::PolishOneShot:
      transcribe_with_polish(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, "tok", waiter.callback());
      break;
  }
  // Closing the PCM channel ends the recording for the streaming sessions; for the one-shot cases
  // the channel is unused and closing it has no effect on the expectations.
  close_pcm_stream(pcm_tx);
  const Result result = waiter.wait();
  // A failed session prints its error text so a broken case says why instead of only that it
  // failed.
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, c.result);
  // The expected lines are checked for order against everything the capture collected during the
  // session.
  expect_in_order(log.lines(), c.lines);
}

// Each case's name becomes the test name suffix through the lambda at the end, so names must be
// unique and valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Sessions, SessionLogTest,
    ::testing::Values(
        LogCase{"asr_stream",
                Session::AsrStream,
                {{"rules",
                  {on_request("StartTranscription", {{{"send", kStarted}}}),
                   on_frames(1, {{{"send", kChanged}}, {{"send", kHello}}}),
                   on_request("StopTranscription", {{{"send", kWorld}}, {{"send", kAsrDone}}})}}},
                "Hello. World",
                {"info Connecting to ASR WebSocket (streaming)...", "info Sent StartTranscription (streaming)",
                 "info ASR session init response: " + kStarted.dump(), "info ASR stream response: " + kChanged.dump(),
                 "info ASR stream response: " + kHello.dump(), "info ASR sentence (stream): Hello. ",
                 "info ASR on_final callback: Hello.", "info ASR PCM stream ended (recording stopped)",
                 "info ASR recording ended (1 chunks sent), sending StopTranscription", "info Sent StopTranscription",
                 "info ASR final response: " + kWorld.dump(), "info ASR sentence (final): World",
                 "info ASR on_final callback (phase2): World", "info ASR final response: " + kAsrDone.dump(),
                 "info ASR transcription completed"}},
        LogCase{"polish_stream",
                Session::PolishStream,
                {{"rules",
                  {on_request("session.create", {{{"send", kCreated}}}),
                   on_request("audio.commit", {{{"send", kFinal}}, {{"send", kPolishDone}}})}}},
                "Hello.",
                {"info Connecting to Polish WebSocket (streaming)...", "info Sent session.create (streaming)",
                 "info Session init response: " + kCreated.dump(), "info PCM stream ended (recording stopped)",
                 "info Recording ended (b64_rx closed), 1 chunks sent", "info Sending audio.commit (1 total chunks sent)",
                 "info Sent audio.commit, waiting for final results...", "info Polish final response: " + kFinal.dump(),
                 "info Polish raw transcription (final): hello", "info Polish result from final: Hello.",
                 "info Invoking on_final callback (phase2): Hello.", "info Polish final response: " + kPolishDone.dump(),
                 "info Polish session completed successfully", "info Polish session completed successfully"}},
        LogCase{"asr_oneshot",
                Session::AsrOneShot,
                {{"rules", {on_request("StopTranscription", {{{"send", kStarted}}, {{"send", kHello}}, {{"send", kAsrDone}}})}}},
                "Hello.",
                {"info PCM extracted: 10 bytes, sample_rate=16000", "info PCM data ready for ASR: 10 bytes (16kHz)",
                 "info Connecting to ASR WebSocket...", "info ASR WebSocket connected, status=101 Switching Protocols",
                 "info Sent StartTranscription", "info Sending 1 audio chunks (10 bytes total)...",
                 "info All 1 audio chunks sent", "info Sent StopTranscription",
                 "info ASR received (first msg): " + kStarted.dump(), "info ASR session started (task_id: \"abc\")",
                 "info ASR received (msg #1): " + kHello.dump(), "info ASR sentence: Hello. ",
                 "info ASR received (msg #2): " + kAsrDone.dump(), "info ASR completed"}},
        LogCase{"polish_oneshot",
                Session::PolishOneShot,
                {{"rules",
                  {on_request("session.create", {{{"send", kCreated}}}),
                   on_request("audio.commit", {{{"send", kFinal}}, {{"send", kPolishResult}}, {{"send", kPolishDone}}})}}},
                "Hello!",
                {"info PCM data ready for Polish: 10 bytes (16kHz)", "info Connecting to Polish WebSocket (polish=true)...",
                 "info Sent session.create", "info All audio chunks sent to polish service", "info Sent audio.commit",
                 "info Polish response: " + kCreated.dump(), "info Polish session created",
                 "info Polish response: " + kFinal.dump(), "info Polish raw transcription: hello",
                 "info Polish result from final: Hello.", "info Polish result: Hello!", "info Polish session completed"}}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace velloquent::transcribe::test
