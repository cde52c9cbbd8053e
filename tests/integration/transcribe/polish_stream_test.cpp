// The streaming polishing session against the local peer over real TLS.
#include <gtest/gtest.h>

#include "doubles/log_capture.h"
#include "session_fixture.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/polish_stream.h"

namespace velloquent::transcribe::test {
namespace {

using nlohmann::json;

// Builds a transcription.final message; polished_text is added only when given, and the times are
// json so a case can pass a fractional value such as 1.5.
json final_of(const std::string& text, std::optional<std::string> polished, json start = 0, json end = 0) {
  json t = {{"text", text}, {"start_time", start}, {"end_time", end}};
  if (polished) {
    t["polished_text"] = *polished;
  }
  return {{"type", "transcription.final"}, {"transcription", t}};
}
json partial_of(const std::string& text) { return {{"type", "transcription.partial"}, {"transcription", {{"text", text}}}}; }
// Leaves out a key whose argument is null, so polish_result("") still carries an empty
// polished_text rather than none.
json polish_result(json polished, json original = nullptr) {
  json p = json::object();
  if (!polished.is_null()) p["polished_text"] = polished;
  if (!original.is_null()) p["original_text"] = original;
  return {{"type", "polish.result"}, {"polish", p}};
}
const json kCreated = {{"type", "session.created"}};
const json kCompleted = {{"type", "session.completed"}};

// A rule that fires on the nth request of that name, the first by default, and runs its actions in
// order.
json on_request(const std::string& name, json actions, int nth = 1) {
  return {{"when", {{"request", name}, {"nth", nth}}}, {"do", std::move(actions)}};
}

// One scripted peer and what the session must produce against it: the result or error text, the
// callbacks seen and what the peer received.
struct PolishCase {
  std::string name;
  json script;
  std::size_t chunks;                  // chunks of 640 bytes the recorder produces
  std::size_t callbacks_before_close;  // finals + interims to see before the recording stops
  std::optional<std::string> result;
  std::optional<std::string> error;
  std::vector<std::string> finals;
  std::vector<std::string> interims;
  std::size_t appends;  // audio.append requests received
  // Whether the peer received exactly one audio.commit; false means it received none.
  bool committed;
  bool record_until_commit = false;  // the recording goes on until the peer has the commit
  // Default timings unless a case shortens one wait.
  SessionTimings timings = {};
  std::vector<std::string> logs = {};  // lines logged, in this order (others between them)
};

// Lets gtest name a failing case by its name instead of dumping the struct.
void PrintTo(const PolishCase& c, std::ostream* os) { *os << c.name; }

class PolishStreamTest : public PeerTest, public ::testing::WithParamInterface<PolishCase> {};

// The whole recording is queued before the session starts, so only the stream close ends it, and
// that close is held back until the expected callbacks arrive or the session has already finished.
TEST_P(PolishStreamTest, FollowsTheScript) {
  const PolishCase& c = GetParam();
  start_peer(c.script);
  // Captures the transcribe log target for the order check at the end.
  velloquent::testing::LogCapture log(base::kTargetTranscribe);
  Runtime runtime;
  Texts finals;
  Texts interims;
  ResultWaiter waiter;
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  for (std::size_t i = 0; i < c.chunks; ++i) {
    // Chunk i is filled from seed i, so the peer's audio frames can be matched one by one to the
    // chunks that produced them.
    ASSERT_TRUE(pcm_tx.send(bytes_of(640, static_cast<std::uint8_t>(i))));
    ASSERT_TRUE(pcm_tx.send({}));  // empty chunks are never sent
  }
  run_polish_stream_session(runtime.handle(), std::move(pcm_rx), "tok", "en-us", finals.callback(), interims.callback(),
                            waiter.callback(), c.timings);
  // Closing the stream ends phase one; waiting for the callbacks first makes the replies to
  // audio.append land in phase one.
  EXPECT_TRUE(testing::wait_until(
      [&] { return finals.size() + interims.size() >= c.callbacks_before_close || waiter.ready(); }, 20s));
  // Keeping the stream open until the peer has counted one audio.commit shows that the commit was
  // sent before the recording ended.
  if (c.record_until_commit) {
    EXPECT_TRUE(peer_->wait_for(
        [](const auto& all) {
          return !all.empty() && std::count(all[0].request_names.begin(), all[0].request_names.end(), "audio.commit") == 1;
        },
        20s));
  }
  close_pcm_stream(pcm_tx);

  // Waits up to the fixture's 40 s session deadline.
  const Result result = waiter.wait();
  // A case names either an error text or a result; the other optional is not read.
  if (c.error) {
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().text(), *c.error);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, *c.result);
  }
  EXPECT_EQ(finals.get(), c.finals);
  EXPECT_EQ(interims.get(), c.interims);
  // Waits for the peer to see the single connection end, so its record is complete before the
  // checks below.
  const auto record = only_connection();
  EXPECT_EQ(record.path, "/polish-service/api/v1/realtime");
  EXPECT_EQ(record.query, "dt=tok&platform=aliyun&lang=en-us");
  ASSERT_FALSE(record.texts.empty());
  // Compared as text, so the key order and spacing of the session.create frame must match exactly.
  EXPECT_EQ(record.texts[0],
            R"({"session":{"enable_partial":true,"model":"paraformer-realtime-v2","params":{"format":"pcm","sample_rate":16000}},"type":"session.create"})");
  // Counts only appends; the empty chunks queued above must not add any, so this equals the number
  // of 640-byte chunks.
  EXPECT_EQ(std::count(record.request_names.begin(), record.request_names.end(), "audio.append"),
            static_cast<long>(c.appends));
  EXPECT_EQ(std::count(record.request_names.begin(), record.request_names.end(), "audio.commit"), c.committed ? 1 : 0);
  // Each recorded frame must equal its chunk, in order and unaltered.
  for (std::size_t i = 0; i < record.audio.size(); ++i) {
    EXPECT_EQ(record.audio[i], bytes_of(640, static_cast<std::uint8_t>(i)));
  }
  // No case lets the client send a close frame, even when the peer closed first.
  EXPECT_FALSE(record.client_sent_close);
  expect_in_order(log.lines(), c.logs);
}

// In the first case the polished text is reported when present, the second final shares start 0
// and end 900 with the first and brings no callback, the empty partial brings no interim, and "
// world " is reported trimmed. The error case expects the chunk count, 40, in its message. In the
// phase-one close case the session ends only with the stream and the peer records no commit; in
// the phase-two case the close ends the session with its one final.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PolishStreamTest,
    ::testing::Values(
        PolishCase{"polished_text_preferred_and_equal_keys_skipped",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.append",
                                 {{{"send", partial_of(" hel")}},
                                  {{"send", partial_of("")}},
                                  {{"send", final_of("hello", "Hello.", 0, 900)}},
                                  {{"send", final_of("hello again", "Hello again.", 0, 900)}},
                                  {{"send", final_of(" world ", std::nullopt, 900, 1500)}}},
                                 2),
                      on_request("audio.commit", {{{"send", final_of("tail", std::nullopt, 1500, 1.5)}},
                                                  {{"send", kCompleted}}})}}},
                   3,
                   3,
                   "Hello.",
                   std::nullopt,
                   {"Hello.", "world", "hello world tail"},
                   {" hel"},
                   3,
                   true},
        PolishCase{"raw_fallback_then_last_original_text",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.commit", {{{"send", polish_result("", "ok")}}, {{"send", kCompleted}}})}}},
                   2,
                   0,
                   "ok",
                   std::nullopt,
                   {},
                   {},
                   2,
                   true},
        PolishCase{"empty_polish_after_final_falls_back_to_raw",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.commit", {{{"send", final_of(" raw ", "Polished", 1, 2)}},
                                                  {{"send", polish_result("")}},
                                                  {{"send", kCompleted}}})}}},
                   1,
                   0,
                   "raw",
                   std::nullopt,
                   {"Polished"},
                   {},
                   1,
                   true},
        PolishCase{"error_reply_and_nothing_else_counts_the_chunks",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.commit", {{{"send", {{"type", "error"}, {"message", "quota"}}}}})}}},
                   40,
                   0,
                   std::nullopt,
                   "Polish streaming service returned no result (sent 40 audio chunks)",
                   {},
                   {},
                   40,
                   true},
        PolishCase{"completion_in_phase_one_then_drain_commit_and_phase_two",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.append", {{{"send", final_of("first", std::nullopt, 0, 1)}}, {{"send", kCompleted}}}),
                      on_request("audio.commit", {{{"send", final_of("second", std::nullopt, 1, 2)}}, {{"send", kCompleted}}})}}},
                   1,
                   1,
                   "firstsecond",
                   std::nullopt,
                   {"first", "firstsecond"},
                   {},
                   1,
                   true,
                   true},
        PolishCase{"close_frame_in_phase_one_is_ignored_until_the_stream_ends",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.append", {{{"send", final_of("kept", std::nullopt, 0, 1)}},
                                                  {{"close", {{"code", 1000}, {"reason", "bye"}}}}})}}},
                   1,
                   1,
                   "kept",
                   std::nullopt,
                   {"kept"},
                   {},
                   1,
                   false},
        PolishCase{"close_frame_in_phase_two_ends_it",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.commit", {{{"send", final_of("one", std::nullopt, 0, 1)}},
                                                  {{"close", {{"code", 1001}, {"reason", "going"}}}}})}}},
                   1,
                   0,
                   "one",
                   std::nullopt,
                   {"one"},
                   {},
                   1,
                   true},
        PolishCase{"no_session_created_waits_then_streams_and_first_reply_is_consumed",
                   {{"rules",
                     {on_request("audio.commit", {{{"send", final_of("late", std::nullopt, 0, 1)}},
                                                  {{"send", kCreated}},
                                                  {{"send", kCompleted}}})}}},
                   1,
                   0,
                   "late",
                   std::nullopt,
                   {"late"},
                   {},
                   1,
                   true,
                   false,
                   [] {
                     // The peer never answers session.create, so the init wait is shortened to 1.5
                     // s; the session.created that arrives after the commit is then logged as an
                     // unknown event.
                     SessionTimings shortened;
                     shortened.polish_init_wait = 1500ms;
                     return shortened;
                   }(),
                   {"info Sent session.create (streaming)", "warning Timeout waiting for session.created, proceeding anyway...",
                    "warning Session not confirmed ready, but continuing to send audio",
                    "info Recording ended (b64_rx closed), 1 chunks sent", "info Sending audio.commit (1 total chunks sent)",
                    "info Sent audio.commit, waiting for final results...",
                    "info Polish unknown event (final) [session.created]: {\"type\":\"session.created\"}",
                    "info Polish session completed successfully"}},
        // One deadline for the whole of phase two: the peer keeps the connection busy at intervals
        // shorter than the deadline, and the final after it is lost.
        PolishCase{"phase_two_deadline_covers_the_whole_phase",
                   {{"rules",
                     {on_request("session.create", {{{"send", kCreated}}}),
                      on_request("audio.commit", {{{"send", final_of("in time", std::nullopt, 0, 1)}},
                                                  {{"delay_ms", 1000}},
                                                  {{"ping", "a"}},
                                                  {{"delay_ms", 1000}},
                                                  {{"ping", "b"}},
                                                  {{"delay_ms", 1500}},
                                                  {{"send", final_of("too late", std::nullopt, 1, 2)}},
                                                  {{"send", kCompleted}}})}}},
                   1,
                   0,
                   "in time",
                   std::nullopt,
                   {"in time"},
                   {},
                   1,
                   true,
                   false,
                   [] {
                     // With a 2.5 s deadline, pings at 1 s and 2 s keep the connection busy within
                     // it, while the final sent after 1 + 1 + 1.5 = 3.5 s falls past it and is
                     // lost.
                     SessionTimings shortened;
                     shortened.polish_final_wait = 2500ms;
                     return shortened;
                   }(),
                   {"info Polish raw transcription (final): in time", "warning Polish final results timed out after 30s",
                    "warning Polish session ended without completion signal"}}),
    [](const auto& test_info) { return test_info.param.name; });

// A first reply that is a final is consumed by the init wait and has no other effect.
TEST_F(PeerTest, PolishFirstReplyFinalIsConsumed) {
  // session.create is answered with a final instead of session.created; its texts must appear
  // nowhere in the result or the callbacks.
  start_peer({{"rules",
               {on_request("session.create", {{{"send", final_of("ignored", "Ignored", 5, 6)}}}),
                on_request("audio.commit", {{{"send", final_of("counted", std::nullopt, 5, 6)}}, {{"send", kCompleted}}})}}});
  Runtime runtime;
  ResultWaiter waiter;
  Texts finals;
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  // Closed before the session starts: the recording is empty from the start, so only the commit's
  // reply supplies text.
  close_pcm_stream(pcm_tx);
  // No language and no interim callback; the query then carries no lang parameter.
  run_polish_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, finals.callback(), {},
                            waiter.callback());
  const Result result = waiter.wait();
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(*result, "counted");
  EXPECT_EQ(finals.get(), std::vector<std::string>{"counted"});
  EXPECT_EQ(only_connection().query, "dt=tok&platform=aliyun");
}

}  // namespace
}  // namespace velloquent::transcribe::test
