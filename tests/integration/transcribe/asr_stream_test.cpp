// The streaming recognition session against the local peer over real TLS.
#include <gtest/gtest.h>

#include "doubles/log_capture.h"
#include "session_fixture.h"
#include "transcribe/asr_stream.h"
#include "transcribe/pcm_channel.h"

namespace velloquent::transcribe::test {
namespace {

using nlohmann::json;

// Builds a SentenceEnd event with the given result text. A sentence_id is set only when one is
// given, and sentences without one are never treated as repeats of each other: the first case's
// two "A"s both reach the finals.
json sentence(const std::string& text, std::optional<std::string> id = std::nullopt) {
  json r = {{"event", "SentenceEnd"}, {"result", {{"result", text}}}};
  if (id) {
    r["result"]["sentence_id"] = *id;
  }
  return r;
}
const json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "t-1"}};
const json kCompleted = {{"event", "TranscriptionCompleted"}};

// A peer script rule runs its actions in order once the peer receives the named request
// (on_request) or once it has received n audio frames (on_frames). The actions used here are send,
// text, ping, close, drop and delay_ms.
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}
json on_frames(int n, json actions) { return {{"when", {{"audio_frames", n}}}, {"do", std::move(actions)}}; }

// One scripted run: the peer's script, the audio chunks queued before the session starts, and
// everything the session should produce and the peer should record.
struct StreamCase {
  std::string name;
  json script;
  std::vector<std::size_t> chunks;     // chunk sizes the recorder produces (0 allowed)
  std::size_t callbacks_before_close;  // finals + interims to see before the recording stops
  std::optional<std::string> result;
  std::optional<std::string> error;
  std::vector<std::string> finals;
  std::vector<std::string> interims;
  std::vector<std::string> requests;  // request names the peer received
  // Audio frames the peer received. Zero-size chunks are never sent, so {3200, 0, 3200, 3200}
  // gives 3.
  std::size_t audio_frames;
  // Default timings unless a case shortens one of its waits.
  SessionTimings timings = {};
  std::vector<std::string> logs = {};             // lines logged, in this order (others between them)
  std::chrono::milliseconds first_audio_after{0};  // the first audio frame arrives no earlier
};

// Lets gtest print a case by its name rather than as raw bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class AsrStreamTest : public PeerTest, public ::testing::WithParamInterface<StreamCase> {};

// Queues all chunks and starts the session. It lets the session run until enough callbacks (or the
// result) have come, then ends the recording and checks the result, the callbacks, what the peer
// recorded and the log.
TEST_P(AsrStreamTest, FollowsTheScript) {
  const StreamCase& c = GetParam();
  start_peer(c.script);
  velloquent::testing::LogCapture log(base::kTargetTranscribe);
  Runtime runtime;
  Texts finals;
  Texts interims;
  ResultWaiter waiter;
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  // Every chunk is queued before the session starts. Chunk i is filled with the byte i, so the
  // frames can be told apart.
  for (std::size_t i = 0; i < c.chunks.size(); ++i) {
    ASSERT_TRUE(pcm_tx.send(bytes_of(c.chunks[i], static_cast<std::uint8_t>(i))));
  }
  // Taken just before the session starts, as the origin that first_audio_after is measured from.
  const auto started = std::chrono::steady_clock::now();
  run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, finals.callback(),
                         interims.callback(), waiter.callback(), c.timings);
  // With callbacks_before_close at 0 this holds at once, so the recording ends right after the
  // session starts. With 4, as in the first case, the stream stays open until the interim and the
  // three finals sent on the second frame have arrived.
  EXPECT_TRUE(testing::wait_until(
      [&] { return finals.size() + interims.size() >= c.callbacks_before_close || waiter.ready(); }, 20s));
  close_pcm_stream(pcm_tx);

  const Result result = waiter.wait();
  // A case names either an error or a result; the other one stays nullopt.
  if (c.error) {
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().text(), *c.error);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, *c.result);
  }
  // Finals get each sentence trimmed, and blank sentences and repeated sentence_ids are dropped,
  // while the result joins the raw texts. In the first case, "Hello. ", "A", "A", "   " and
  // "World" give "Hello. AA   World", and neither "Hello again" (s1 again) nor the blank s2
  // reaches the callback.
  EXPECT_EQ(finals.get(), c.finals);
  // Interims are not trimmed: " hel" arrives as it was sent. The empty partial and the one whose
  // result is the number 5 are dropped.
  EXPECT_EQ(interims.get(), c.interims);
  const auto record = only_connection();
  EXPECT_EQ(record.request_names, c.requests);
  EXPECT_EQ(record.audio.size(), c.audio_frames);
  // No empty frame ever goes out, even when chunks of size 0 were queued.
  for (const auto& frame : record.audio) {
    EXPECT_FALSE(frame.empty());
  }
  // Checked only when audio was sent. With no answer to the start and init_wait at 1500 ms, the
  // first frame must wait at least that long.
  if (!record.audio_times.empty()) {
    EXPECT_GE(record.audio_times.front() - started, c.first_audio_after);
  }
  // Whatever ended the connection (completion, a peer close, a drop, a failure), the session never
  // sends a WebSocket close frame itself.
  EXPECT_FALSE(record.client_sent_close);
  expect_in_order(log.lines(), c.logs);
}

// kStartOnly fits runs that end before a Stop goes out: a failed start, or a close from the peer
// during phase one.
const std::vector<std::string> kStartStop = {"StartTranscription", "StopTranscription"};
const std::vector<std::string> kStartOnly = {"StartTranscription"};

INSTANTIATE_TEST_SUITE_P(
    Scripts, AsrStreamTest,
    ::testing::Values(
        StreamCase{"sentences_partials_and_duplicates",
                   {{"rules",
                     {on_request("StartTranscription", {{{"send", kStarted}}}),
                      on_frames(2, {{{"send", {{"event", "Changed"}, {"result", {{"result", " hel"}}}}}},
                                    {{"send", {{"event", "Changed"}, {"result", {{"result", ""}}}}}},
                                    {{"send", {{"event", "Changed"}, {"result", {{"result", 5}}}}}},
                                    {{"send", sentence("Hello. ", "s1")}},
                                    {{"send", sentence("Hello again", "s1")}},
                                    {{"send", sentence("A")}},
                                    {{"send", sentence("A")}},
                                    {{"text", "not json {"}},
                                    {{"send", sentence("   ", "s2")}},
                                    {{"send", {{"event", "Unknown"}}}}}),
                      on_request("StopTranscription", {{{"send", sentence("World", "s3")}}, {{"send", kCompleted}}})}}},
                   {3200, 0, 3200, 3200},
                   4,
                   "Hello. AA   World",
                   std::nullopt,
                   {"Hello.", "A", "A", "World"},
                   {" hel"},
                   kStartStop,
                   3},
        StreamCase{"failed_on_start_with_msg",
                   {{"rules", {on_request("StartTranscription", {{{"send", {{"event", "Failed"}, {"msg", "bad token"}}}}})}}},
                   {3200},
                   0,
                   std::nullopt,
                   "ASR error on start: bad token",
                   {},
                   {},
                   kStartOnly,
                   0},
        StreamCase{"failed_on_start_without_msg",
                   {{"rules", {on_request("StartTranscription", {{{"send", {{"event", "Failed"}, {"msg", 5}}}}})}}},
                   {3200},
                   0,
                   std::nullopt,
                   "ASR error on start: unknown",
                   {},
                   {},
                   kStartOnly,
                   0},
        StreamCase{"first_sentence_is_consumed_by_the_init_wait",
                   {{"rules",
                     {on_request("StartTranscription", {{{"send", sentence("lost", "s0")}}}),
                      on_request("StopTranscription", {{{"send", kCompleted}}})}}},
                   {3200, 3200},
                   0,
                   std::nullopt,
                   "ASR returned empty result (sent 2 chunks)",
                   {},
                   {},
                   kStartStop,
                   2},
        StreamCase{"no_sentence_counts_the_chunks_not_the_empty_ones",
                   {{"rules",
                     {on_request("StartTranscription", {{{"send", kStarted}}}),
                      on_request("StopTranscription", {{{"send", kCompleted}}})}}},
                   [] {
                     // 50 chunks of 640 bytes, with an empty one inserted at index 10 and another
                     // appended. That makes 52 queued, of which 50 are sent and counted in the
                     // error text.
                     std::vector<std::size_t> v(50, 640);
                     v.insert(v.begin() + 10, 0);
                     v.push_back(0);
                     return v;
                   }(),
                   0,
                   std::nullopt,
                   "ASR returned empty result (sent 50 chunks)",
                   {},
                   {},
                   kStartStop,
                   50},
        StreamCase{"failed_after_a_sentence_keeps_the_sentence",
                   {{"rules",
                     {on_request("StartTranscription", {{{"send", kStarted}}}),
                      on_frames(1, {{{"send", sentence("kept")}}, {{"send", {{"event", "Failed"}, {"msg", "x"}}}}})}}},
                   {3200},
                   1,
                   "kept",
                   std::nullopt,
                   {"kept"},
                   {},
                   kStartStop,
                   1},
        StreamCase{"close_frame_in_phase_one_ends_with_the_stream",
                   {{"rules",
                     {on_request("StartTranscription", {{{"send", kStarted}}}),
                      on_frames(1, {{{"send", sentence("before close")}},
                                    {{"close", {{"code", 1000}, {"reason", "bye"}}}}})}}},
                   {3200},
                   1,
                   "before close",
                   std::nullopt,
                   {"before close"},
                   {},
                   kStartOnly,
                   1},
        StreamCase{"dropped_connection_in_phase_two",
                   {{"rules",
                     {on_request("StartTranscription", {{{"send", kStarted}}}),
                      on_request("StopTranscription", {{{"send", sentence("x")}}, {{"drop", true}}})}}},
                   {3200},
                   0,
                   "x",
                   std::nullopt,
                   {"x"},
                   {},
                   kStartStop,
                   1},
        // No answer to the start: the audio waits out the init wait, then streams.
        StreamCase{"no_answer_to_start_waits_then_streams",
                   {{"rules", {on_request("StopTranscription", {{{"send", sentence("late start")}}, {{"send", kCompleted}}})}}},
                   {3200, 3200},
                   0,
                   "late start",
                   std::nullopt,
                   {"late start"},
                   {},
                   kStartStop,
                   2,
                   [] {
                     // Nothing answers the start, so the session waits out the full 1500 ms, logs
                     // the timeout and only then streams. first_audio_after holds it to that.
                     SessionTimings shortened;
                     shortened.init_wait = 1500ms;
                     return shortened;
                   }(),
                   {"info Sent StartTranscription (streaming)",
                    "warning Timeout waiting for TranscriptionStarted, continuing anyway",
                    "info ASR recording ended (2 chunks sent), sending StopTranscription", "info Sent StopTranscription",
                    "info ASR sentence (final): late start", "info ASR transcription completed"},
                   1500ms},
        // One deadline for the whole of phase two: sentences keep coming at intervals shorter than the
        // deadline, and the one after it is lost.
        StreamCase{"phase_two_deadline_covers_the_whole_phase",
                   {{"rules",
                     {on_request("StartTranscription", {{{"send", kStarted}}}),
                      on_request("StopTranscription", {{{"send", sentence("a ")}},
                                                       {{"delay_ms", 1000}},
                                                       {{"send", sentence("b ")}},
                                                       {{"delay_ms", 1000}},
                                                       {{"send", sentence("c")}},
                                                       {{"delay_ms", 5500}},
                                                       {{"send", sentence("too late")}}})}}},
                   {3200},
                   0,
                   "a b c",
                   std::nullopt,
                   {"a", "b", "c"},
                   {},
                   kStartStop,
                   1,
                   [] {
                     // The delays put "a", "b" and "c" at 0, 1000 and 2000 ms after the Stop, and
                     // "too late" at 7500 ms, past the 6000 ms deadline. So the result joins only
                     // the first three.
                     SessionTimings shortened;
                     // "c" comes 2 s into the phase: a third of the deadline, so that a busy
                     // machine still has it in time; "too late" comes 1.5 s after it.
                     shortened.final_wait = 6000ms;
                     return shortened;
                   }(),
                   {"info ASR sentence (final): c", "warning ASR final timeout"}}),
    [](const auto& test_info) { return test_info.param.name; });

// A ping is answered by a pong carrying the same payload, in every phase.
TEST_F(PeerTest, PingsAreAnsweredWithTheirPayload) {
  // Each phase gets one ping: while the start is answered, after the first audio frame, and while
  // the stop is answered.
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"ping", "init-ping"}}, {{"send", kStarted}}}),
                on_frames(1, {{{"ping", "stream-ping"}}}),
                on_request("StopTranscription",
                           {{{"ping", "final-ping"}}, {{"send", sentence("ok")}}, {{"send", kCompleted}}})}}});
  Runtime runtime;
  ResultWaiter waiter;
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  ASSERT_TRUE(pcm_tx.send(bytes_of(640)));
  run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, waiter.callback());
  // The recording ends only after the init and stream pings have been answered, so the final ping
  // comes strictly after both and the three pongs are in a fixed order.
  EXPECT_TRUE(peer_->wait_for([](const auto& all) { return !all.empty() && all[0].pongs.size() >= 2; }, 20s));
  close_pcm_stream(pcm_tx);
  const Result result = waiter.wait();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, "ok");
  const auto record = only_connection();
  EXPECT_EQ(record.pongs, (std::vector<std::string>{"init-ping", "stream-ping", "final-ping"}));
}

// TranscriptionCompleted while recording: the stop goes out at once, while the key is still held, and
// the chunks recorded after it stay queued and are never sent, neither before the final replies
// arrive nor after.
TEST_F(PeerTest, CompletionWhileRecordingStopsAtOnce) {
  // The peer completes right after the first frame, while the recording still runs. It then waits
  // 500 ms before answering the Stop.
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_frames(1, {{{"send", sentence("early")}}, {{"send", kCompleted}}}),
                on_request("StopTranscription", {{{"delay_ms", 500}}, {{"send", sentence(" late")}}, {{"send", kCompleted}}})}}});
  Runtime runtime;
  ResultWaiter waiter;
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  ASSERT_TRUE(pcm_tx.send(bytes_of(640)));
  run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, waiter.callback());
  // Two requests while the recording still runs means the Stop went out on the completion, not on
  // the end of the recording.
  ASSERT_TRUE(peer_->wait_for(
      [](const auto& all) { return !all.empty() && all[0].request_names.size() == 2; }, 10s));
  constexpr int kQueued = 20;
  // Queues up to 20 more chunks while the final replies are pending. All the work is in the
  // condition, and the loop stops at the first refused send.
  for (int i = 0; i < kQueued && pcm_tx.send(bytes_of(640)); ++i) {
  }
  const Result result = waiter.wait();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, "early late");
  // The session is over while the recorder still runs: its later chunks go nowhere.
  EXPECT_TRUE(testing::wait_until([&] { return !pcm_tx.send(bytes_of(640)); }, 10s));
  const auto record = only_connection();
  EXPECT_EQ(record.request_names, kStartStop);
  // Only the single chunk sent before the completion reached the peer; the chunks queued
  // afterwards never did.
  EXPECT_EQ(record.audio.size(), 1u);
}

// The recording stops while chunks are still queued: every one of them is sent before the stop.
TEST_F(PeerTest, QueuedChunksAreAllSentBeforeTheStop) {
  start_peer({{"rules",
               {on_request("StartTranscription", {{{"send", kStarted}}}),
                on_request("StopTranscription", {{{"send", sentence("done")}}, {{"send", kCompleted}}})}}});
  Runtime runtime;
  ResultWaiter waiter;
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  constexpr std::size_t kChunks = 200;  // far more than the session's queue holds
  // Chunk i holds the byte i (0 to 199, so no value repeats), which lets the order on the wire be
  // checked below.
  for (std::size_t i = 0; i < kChunks; ++i) {
    ASSERT_TRUE(pcm_tx.send(bytes_of(640, static_cast<std::uint8_t>(i))));
  }
  // The stream ends before the session starts, so the session finds all 200 chunks and the end of
  // the stream already waiting.
  close_pcm_stream(pcm_tx);
  run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, waiter.callback());
  ASSERT_TRUE(waiter.wait().has_value());
  const auto record = only_connection();
  ASSERT_EQ(record.audio.size(), kChunks);
  for (std::size_t i = 0; i < kChunks; ++i) {
    EXPECT_EQ(record.audio[i], bytes_of(640, static_cast<std::uint8_t>(i))) << "chunk " << i;
  }
  EXPECT_EQ(record.texts.back().find("StopTranscription") != std::string::npos, true);
}

// The requests on the wire, the endpoint path and the query.
TEST_F(PeerTest, RequestsPathAndQuery) {
  struct Case {
    std::optional<std::string> language;
    std::string path;
    std::string query;
  };
  // With no language or with "auto", the session uses /asr/ws and no lang parameter. Any other
  // language switches the path to /asr/default/ws and appends lang to the query.
  for (const Case& c : {Case{std::nullopt, "/asr/ws", "dt=t&k%20n&platform=aliyun"},
                        Case{"auto", "/asr/ws", "dt=t&k%20n&platform=aliyun"},
                        Case{"zh-cn-yue", "/asr/default/ws", "dt=t&k%20n&platform=aliyun&lang=zh-cn-yue"}}) {
    start_peer({{"rules",
                 {on_request("StartTranscription", {{{"send", kStarted}}}),
                  on_request("StopTranscription", {{{"send", sentence("x")}}, {{"send", kCompleted}}})}}});
    Runtime runtime;
    ResultWaiter waiter;
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    // Closed before the session starts, so no audio goes out and the peer's only text messages are
    // the Start and the Stop.
    close_pcm_stream(pcm_tx);
    run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "t&k n", c.language, {}, {}, waiter.callback());
    ASSERT_TRUE(waiter.wait().has_value());
    const auto record = only_connection();
    EXPECT_EQ(record.path, c.path);
    EXPECT_EQ(record.query, c.query);
    ASSERT_EQ(record.texts.size(), 2u);
    // The trace id is not known in advance, so it is read from the Start, and the Stop must carry
    // the same one. Both messages are compared as exact text, so key order and spacing are checked
    // too.
    const auto start = json::parse(record.texts[0]);
    const std::string trace_id = start["header"]["trace_id"];
    EXPECT_EQ(record.texts[0], R"({"header":{"event":"StartTranscription","trace_id":")" + trace_id +
                                   R"("},"payload":{"format":"pcm","sample_rate":16000}})");
    EXPECT_EQ(record.texts[1], R"({"header":{"event":"StopTranscription","trace_id":")" + trace_id + R"("}})");
    // No extra header: the handshake's own fields only.
    for (const auto& name : record.header_names) {
      EXPECT_NE(name, "user-agent");
      EXPECT_NE(name, "sec-websocket-protocol");
    }
  }
}

}  // namespace
}  // namespace velloquent::transcribe::test
