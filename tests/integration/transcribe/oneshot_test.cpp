// The one-shot recognition and polishing sessions against the local peer over real TLS.
#include <gtest/gtest.h>

#include <sodium.h>

#include <functional>

#include "session_fixture.h"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "transcribe/awaitable.h"
#include "transcribe/oneshot.h"

namespace velloquent::transcribe::test {
namespace {

using nlohmann::json;

// A final-sentence reply as the ASR peer sends it, without a sentence id; the one-shot session
// collects its `result` text.
json asr_sentence(const std::string& text) { return {{"event", "SentenceEnd"}, {"result", {{"result", text}}}}; }
const json kStarted = {{"event", "TranscriptionStarted"}, {"task_id", "abc"}};
const json kAsrCompleted = {{"event", "TranscriptionCompleted"}};
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}

// The actions of a service that answers slowly: each reply, then `gap` before the next one.
json spaced(const std::vector<json>& replies, std::chrono::milliseconds gap) {
  // Starts as an explicit JSON array so an empty `replies` still yields an empty action list
  // rather than null.
  json actions = json::array();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    if (i > 0) actions.push_back({{"delay_ms", gap.count()}});
    actions.push_back({{"send", replies[i]}});
  }
  return actions;
}
// Pings every `gap` for `span`, then the reply: keep-alives that must not hold the read loop open.
json pings_then(json reply, std::chrono::milliseconds gap, std::chrono::milliseconds span) {
  json actions = json::array();
  for (auto at = std::chrono::milliseconds(0); at < span; at += gap) {
    actions.push_back({{"ping", "keep-alive"}});
    actions.push_back({{"delay_ms", gap.count()}});
  }
  actions.push_back({{"send", std::move(reply)}});
  return actions;
}
// Appends every action of `more` after `actions`; used to put fixed replies ahead of a generated
// sequence.
json then(json actions, const json& more) {
  for (const auto& a : more) actions.push_back(a);
  return actions;
}

// Short reply waits so that the silent-service cases do not take half a minute each.
SessionTimings short_waits() {
  SessionTimings t;
  t.first_reply_wait = std::chrono::milliseconds(1500);
  t.asr_oneshot_read_wait = std::chrono::milliseconds(1500);
  t.polish_oneshot_read_wait = std::chrono::milliseconds(1500);
  return t;
}

// Frames go out at least one pacing interval apart. Arrival times only bound this from below; one
// interval is allowed for the first frame's own delivery time.
void expect_paced(const peer::ConnectionRecord& record) {
  const auto n = record.audio_times.size();
  if (n >= 3) {
    EXPECT_GE(record.audio_times.back() - record.audio_times.front(), CHUNK_PACING * static_cast<long>(n - 2));
  }
}

// One scripted one-shot run, shared by the ASR and Polish suites; exactly one of `result` and
// `error` is set per case.
struct OneShotCase {
  std::string name;
  json script;
  std::size_t pcm_bytes;
  std::optional<std::string> result;
  std::optional<std::string> error;
  // Also the list of binary frames expected on the wire; its sum must equal `pcm_bytes`, since the
  // joined frames are compared with the PCM.
  std::vector<std::size_t> frames;  // audio frame sizes the peer received
};

void PrintTo(const OneShotCase& c, std::ostream* os) { *os << c.name; }

class AsrOneShotTest : public PeerTest, public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(AsrOneShotTest, FollowsTheScript) {
  const OneShotCase& c = GetParam();
  start_peer(c.script);
  Runtime runtime;
  ResultWaiter waiter;
  const auto pcm = bytes_of(c.pcm_bytes);
  // The language "en-us" is passed through so that the query check below can see it as
  // `lang=en-us`.
  transcribe_with_asr(runtime.io(), wav_of(16000, pcm), "en-us", "tok", waiter.callback(), short_waits());
  const Result result = waiter.wait();
  if (c.error) {
    // On an unexpected success the returned text is printed instead of an error.
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().text(), *c.error);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, *c.result);
  }
  // Each case must open exactly one connection to the peer.
  const auto record = only_connection();
  EXPECT_EQ(record.path, "/asr/default/ws");
  EXPECT_EQ(record.query, "dt=tok&platform=aliyun&lang=en-us");
  // The audio goes as binary frames, not as named requests, so only the two control requests
  // appear here, whatever the PCM size.
  EXPECT_EQ(record.request_names, (std::vector<std::string>{"StartTranscription", "StopTranscription"}));
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> joined;
  for (const auto& f : record.audio) {
    sizes.push_back(f.size());
    joined.insert(joined.end(), f.begin(), f.end());
  }
  EXPECT_EQ(sizes, c.frames);
  // The frames joined back together must be the PCM alone, so the WAV header never reaches the
  // service.
  EXPECT_EQ(joined, pcm);
  expect_paced(record);
  // The session ends the exchange without sending a close frame itself, in every case, including
  // errors and timeouts.
  EXPECT_FALSE(record.client_sent_close);
}

// Sent only after StopTranscription. Expected result "one onetwo": the sentences " one" + " one" +
// "two " give " one onetwo " and are trimmed. Repeats are kept, the Changed partial is not
// collected, and the sentence after TranscriptionCompleted is not read.
const json kStopAnswer = {on_request("StopTranscription", {{{"send", kStarted}},
                                                           {{"send", asr_sentence(" one")}},
                                                           {{"send", asr_sentence(" one")}},
                                                           {{"send", {{"event", "Changed"}, {"result", {{"result", "x"}}}}}},
                                                           {{"send", asr_sentence("two ")}},
                                                           {{"send", kAsrCompleted}},
                                                           {{"send", asr_sentence("after completion")}}})};

INSTANTIATE_TEST_SUITE_P(
    Scripts, AsrOneShotTest,
    ::testing::Values(
        OneShotCase{"slices_of_4096_and_every_sentence", {{"rules", kStopAnswer}}, 8193, "one onetwo", std::nullopt,
                    {4096, 4096, 1}},
        OneShotCase{"two_full_slices", {{"rules", kStopAnswer}}, 8192, "one onetwo", std::nullopt, {4096, 4096}},
        OneShotCase{"empty_pcm_sends_no_frame", {{"rules", kStopAnswer}}, 0, "one onetwo", std::nullopt, {}},
        OneShotCase{"replies_to_start_wait_in_the_connection",
                    {{"rules",
                      {on_request("StartTranscription", {{{"send", asr_sentence("first, not collected")}}}),
                       on_request("StopTranscription", {{{"send", asr_sentence("b")}}, {{"send", kAsrCompleted}}})}}},
                    100, "b", std::nullopt, {100}},
        OneShotCase{"failed_first", {{"rules", {on_request("StopTranscription", {{{"send", {{"event", "Failed"}, {"msg", "nope"}}}}})}}},
                    10, std::nullopt, "ASR error: nope", {10}},
        OneShotCase{"failed_later_without_msg",
                    {{"rules", {on_request("StopTranscription", {{{"send", kStarted}}, {{"send", asr_sentence("a")}},
                                                                 {{"send", {{"event", "Failed"}}}}})}}},
                    10, std::nullopt, "ASR error: Unknown ASR error", {10}},
        OneShotCase{"ping_first_keeps_reading",
                    {{"rules", {on_request("StopTranscription", {{{"ping", "hb"}},
                                                                 {{"send", kStarted}},
                                                                 {{"send", asr_sentence("after ping")}},
                                                                 {{"send", kAsrCompleted}}})}}},
                    10, "after ping", std::nullopt, {10}},
        OneShotCase{"binary_first_ends_reading",
                    {{"rules", {on_request("StopTranscription", {{{"binary", 3}}, {{"send", asr_sentence("x")}}})}}},
                    10, std::nullopt, "ASR returned empty result", {10}},
        OneShotCase{"close_first",
                    {{"rules", {on_request("StopTranscription", {{{"close", {{"code", 1000}, {"reason", "bye"}}}}})}}},
                    10, std::nullopt, "ASR WebSocket closed immediately: close frame (code=1000, reason=bye)", {10}},
        OneShotCase{"close_first_without_code",
                    {{"rules", {on_request("StopTranscription", {{{"close", json::object()}}})}}},
                    10, std::nullopt, "ASR WebSocket closed immediately: close frame (no code, no reason)", {10}},
        OneShotCase{"close_after_sentences",
                    {{"rules", {on_request("StopTranscription", {{{"send", kStarted}}, {{"send", asr_sentence("kept")}},
                                                                 {{"close", {{"code", 1000}, {"reason", ""}}}}})}}},
                    10, "kept", std::nullopt, {10}},
        OneShotCase{"white_space_only_is_an_empty_text",
                    {{"rules", {on_request("StopTranscription", {{{"send", kStarted}}, {{"send", asr_sentence("  ")}},
                                                                 {{"send", kAsrCompleted}}})}}},
                    10, "", std::nullopt, {10}},
        OneShotCase{"silence_after_the_first_reply_ends_the_read_loop",
                    {{"rules", {on_request("StopTranscription", {{{"send", kStarted}}, {{"send", asr_sentence("kept ")}},
                                                                 {{"ping", "p"}}})}}},
                    10, "kept", std::nullopt, {10}},
        OneShotCase{"pong_first_keeps_reading",
                    {{"rules", {on_request("StopTranscription", {{{"pong", "hb"}},
                                                                 {{"send", kStarted}},
                                                                 {{"send", asr_sentence("after pong")}},
                                                                 {{"send", kAsrCompleted}}})}}},
                    10, "after pong", std::nullopt, {10}},
        // Replies 500 ms apart for 2.5 s, longer in all than the 1.5 s read wait: each one starts the
        // wait anew.
        OneShotCase{"each_reply_restarts_the_read_wait",
                    {{"rules", {on_request("StopTranscription",
                                           then(json::array({json{{"send", kStarted}}}),
                                                spaced({asr_sentence("a "), asr_sentence("b "), asr_sentence("c "),
                                                        asr_sentence("d "), asr_sentence("e "), asr_sentence("f"),
                                                        kAsrCompleted},
                                                       500ms)))}}},
                    10, "a b c d e f", std::nullopt, {10}},
        // Pings for 6 s after the last sentence: no reply, so the 1.5 s read wait still ends the loop.
        OneShotCase{"pings_do_not_restart_the_read_wait",
                    {{"rules", {on_request("StopTranscription",
                                           then(json::array({json{{"send", kStarted}}, json{{"send", asr_sentence("kept")}}}),
                                                pings_then(asr_sentence(" late"), 400ms, 6000ms)))}}},
                    10, "kept", std::nullopt, {10}},
        OneShotCase{"silence_after_stop_times_out", {{"rules", json::array()}}, 10, std::nullopt,
                    "ASR timeout: no response from server within 30 seconds after StopTranscription. Server may have "
                    "silently rejected the audio data or the connection was dropped.",
                    {10}}),
    [](const auto& test_info) { return test_info.param.name; });

// The coroutine forms, awaited from a task on the runtime as the retry command does.
TEST_F(PeerTest, OneShotSessionsAsCoroutines) {
  // One peer serves both sessions: the ASR one answers on StopTranscription and the Polish one on
  // audio.commit. The Polish final has no `polished_text`, so its raw text becomes the result.
  start_peer({{"rules", {on_request("StopTranscription", {{{"send", kStarted}}, {{"send", asr_sentence("co asr")}},
                                                        {{"send", kAsrCompleted}}}),
                         on_request("audio.commit", {{{"send", {{"type", "transcription.final"},
                                                                {"transcription", {{"text", "co polish"}}}}}},
                                                     {{"send", {{"type", "session.completed"}}}}})}}});
  Runtime runtime;
  // Both awaits run one after the other inside a single coroutine, so the Polish session starts
  // only after the ASR one has finished.
  auto both = boost::asio::co_spawn(
      runtime.io(),
      []() -> boost::asio::awaitable<std::pair<Result, Result>> {
        Result asr = co_await async_transcribe_with_asr(wav_of(16000, bytes_of(10)), std::nullopt, "tok");
        Result polish = co_await async_transcribe_with_polish(wav_of(16000, bytes_of(10)), std::nullopt, "tok");
        co_return std::pair{std::move(asr), std::move(polish)};
      }(),
      boost::asio::use_future);
  // The future must be ready within the session deadline; a hang fails here instead of blocking in
  // `get()`.
  ASSERT_EQ(both.wait_for(kSessionDeadline), std::future_status::ready);
  const auto [asr, polish] = both.get();
  ASSERT_TRUE(asr.has_value()) << asr.error().text();
  EXPECT_EQ(*asr, "co asr");
  ASSERT_TRUE(polish.has_value()) << polish.error().text();
  EXPECT_EQ(*polish, "co polish");
}

// A connection dropped before any reply is a read error (or the end) of the first message.
TEST_F(PeerTest, AsrOneShotDropBeforeFirstReply) {
  // The peer drops the connection as soon as StopTranscription arrives, without a close frame or
  // any reply.
  start_peer({{"rules", {on_request("StopTranscription", {{{"drop", true}}})}}});
  Runtime runtime;
  ResultWaiter waiter;
  transcribe_with_asr(runtime.io(), wav_of(16000, bytes_of(10)), std::nullopt, "tok", waiter.callback(), short_waits());
  const Result result = waiter.wait();
  ASSERT_FALSE(result.has_value());
  // Which error text appears depends on how the drop reaches the reader, so either of the two is
  // accepted.
  EXPECT_TRUE(result.error().text().starts_with("ASR WebSocket read error on first message: ") ||
              result.error().text() == "ASR WebSocket stream ended without any message")
      << result.error().text();
}

// Bad recordings fail before any connection is made.
TEST_F(PeerTest, OneShotRejectsBadRecordingsWithoutConnecting) {
  // The peer runs but has no rules; the check at the end shows it was never contacted.
  start_peer({{"rules", json::array()}});
  Runtime runtime;
  struct Case {
    std::vector<std::uint8_t> wav;
    std::string error;
  };
  std::vector<std::uint8_t> not_riff = wav_of(16000, bytes_of(10));
  // Only the first byte of the header is changed, so the data is long enough but no longer starts
  // with "RIFF".
  not_riff[0] = 'X';
  // 43 zero bytes, one short of a standard 44-byte WAV header, fail the length check before the
  // header is read.
  const std::vector<Case> cases = {{std::vector<std::uint8_t>(43, 0), "WAV data too short"},
                                   {not_riff, "Invalid WAV header"},
                                   {wav_of(0, bytes_of(10)), "Invalid WAV sample rate: 0"}};
  // ASR and Polish run on the same bytes and must reject them with the same text.
  for (const auto& c : cases) {
    ResultWaiter asr;
    transcribe_with_asr(runtime.io(), c.wav, std::nullopt, "tok", asr.callback());
    const Result a = asr.wait();
    ASSERT_FALSE(a.has_value());
    EXPECT_EQ(a.error().text(), c.error);
    ResultWaiter polish;
    transcribe_with_polish(runtime.io(), c.wav, std::nullopt, "tok", polish.callback());
    const Result p = polish.wait();
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error().text(), c.error);
  }
  EXPECT_TRUE(peer_->connections().empty());
}

// A Polish final reply: `text` is the raw transcription and `polished_text` is added only when
// given.
json polish_final(const std::string& text, std::optional<std::string> polished = std::nullopt) {
  json t = {{"text", text}, {"start_time", 0}, {"end_time", 0}};
  if (polished) t["polished_text"] = *polished;
  return {{"type", "transcription.final"}, {"transcription", t}};
}
// A polish.result reply; its `original_text` is fixed, since no case reads it.
json polish_result(const std::string& polished) {
  return {{"type", "polish.result"}, {"polish", {{"polished_text", polished}, {"original_text", "orig"}}}};
}

class PolishOneShotTest : public PeerTest, public ::testing::WithParamInterface<OneShotCase> {};

TEST_P(PolishOneShotTest, FollowsTheScript) {
  const OneShotCase& c = GetParam();
  start_peer(c.script);
  Runtime runtime;
  ResultWaiter waiter;
  const auto pcm = bytes_of(c.pcm_bytes);
  // The language "auto" is passed, yet the expected query below carries no `lang`.
  transcribe_with_polish(runtime.io(), wav_of(16000, pcm), "auto", "tok", waiter.callback(), short_waits());
  const Result result = waiter.wait();
  if (c.error) {
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().text(), *c.error);
  } else {
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, *c.result);
  }
  const auto record = only_connection();
  EXPECT_EQ(record.path, "/polish-service/api/v1/realtime");
  EXPECT_EQ(record.query, "dt=tok&platform=aliyun");
  std::vector<std::string> expected_names = {"session.create"};
  // One audio.append per PCM slice, between session.create and the commit.
  for (std::size_t i = 0; i < c.frames.size(); ++i) expected_names.push_back("audio.append");
  expected_names.push_back("audio.commit");
  EXPECT_EQ(record.request_names, expected_names);
  // The commit is the last text sent and carries no other field.
  EXPECT_EQ(record.texts.back(), R"({"type":"audio.commit"})");
  std::vector<std::size_t> sizes;
  std::vector<std::uint8_t> joined;
  for (const auto& f : record.audio) {
    sizes.push_back(f.size());
    joined.insert(joined.end(), f.begin(), f.end());
  }
  EXPECT_EQ(sizes, c.frames);
  EXPECT_EQ(joined, pcm);
  expect_paced(record);
  // Checked only when a first append exists, that is, when the PCM was not empty.
  if (record.texts.size() > 1 && !c.frames.empty()) {
    // audio before type, standard base64 with padding
    EXPECT_TRUE(record.texts[1].starts_with(R"({"audio":")")) << record.texts[1];
    EXPECT_TRUE(record.texts[1].ends_with(R"(","type":"audio.append"})")) << record.texts[1];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, PolishOneShotTest,
    ::testing::Values(
        OneShotCase{"slices_and_final_polished_text_wins",
                    {{"rules", {on_request("audio.commit", {{{"send", polish_result("From result")}},
                                                            {{"send", polish_final("raw", "From final ")}},
                                                            {{"send", {{"type", "session.completed"}}}}})}}},
                    9000, "From final", std::nullopt, {4096, 4096, 808}},
        OneShotCase{"empty_polish_falls_back_to_raw_texts_with_repeats",
                    {{"rules", {on_request("audio.commit", {{{"send", polish_final(" a", "A")}},
                                                            {{"send", polish_final("b ")}},
                                                            {{"send", polish_final("b ")}},
                                                            {{"send", polish_result("")}},
                                                            {{"send", {{"event", "session.end"}}}}})}}},
                    10, "ab b", std::nullopt, {10}},
        OneShotCase{"replies_before_commit_are_read_after_it",
                    {{"rules", {on_request("session.create", {{{"send", {{"type", "session.created"}}}},
                                                              {{"send", polish_final("early")}}}),
                                on_request("audio.commit", {{{"send", {{"type", "session.completed"}}}}})}}},
                    10, "early", std::nullopt, {10}},
        OneShotCase{"only_an_error_reply", {{"rules", {on_request("audio.commit", {{{"send", {{"type", "Failed"}}}}})}}},
                    10, std::nullopt, "Polish service returned no result", {10}},
        OneShotCase{"finals_then_error_reply",
                    {{"rules", {on_request("audio.commit", {{{"send", polish_final("got it")}},
                                                            {{"send", {{"type", "error"}, {"msg", "late"}}}},
                                                            {{"send", polish_final("not read")}}})}}},
                    10, "got it", std::nullopt, {10}},
        OneShotCase{"close_without_any_reply",
                    {{"rules", {on_request("audio.commit", {{{"close", {{"code", 1000}, {"reason", ""}}}}})}}},
                    10, std::nullopt, "Polish service returned no result", {10}},
        OneShotCase{"silent_service_ends_the_read_loop",
                    {{"rules", {on_request("audio.commit", {{{"send", polish_final("heard")}}, {{"ping", "p"}}})}}},
                    10, "heard", std::nullopt, {10}},
        OneShotCase{"each_reply_restarts_the_read_wait",
                    {{"rules", {on_request("audio.commit", spaced({polish_final("a "), polish_final("b "),
                                                                   polish_final("c "), polish_final("d "),
                                                                   polish_final("e "), polish_final("f"),
                                                                   {{"type", "session.completed"}}},
                                                                  500ms))}}},
                    10, "a b c d e f", std::nullopt, {10}},
        OneShotCase{"pings_do_not_restart_the_read_wait",
                    {{"rules", {on_request("audio.commit", then(json::array({json{{"send", polish_final("kept")}}}),
                                                                pings_then(polish_final(" late"), 400ms, 6000ms)))}}},
                    10, "kept", std::nullopt, {10}},
        OneShotCase{"silent_service_and_nothing_received", {{"rules", json::array()}}, 0, std::nullopt,
                    "Polish service returned no result", {}}),
    [](const auto& test_info) { return test_info.param.name; });

// A long recording whose service answers slower than it was sent: one sentence every 8 s for 50 s,
// with the waits the sessions really use. The read loops end on the service's silence, not at a
// fixed time, so no sentence is cut off.
enum class OneShot { Asr, Polish };
// One slow-service run: which one-shot session to drive and the script its peer follows.
struct SlowServiceCase {
  std::string name;
  OneShot session;
  json script;
};
void PrintTo(const SlowServiceCase& c, std::ostream* os) { *os << c.name; }

// With seven sentences this gap spreads them over 48 s, longer than any single read wait.
constexpr auto kSentenceGap = 8000ms;
const std::vector<std::string> kSlowSentences = {"One. ", "Two. ", "Three. ", "Four. ", "Five. ", "Six. ", "Seven."};

// `first` is an optional opening reply sent before the sentences without a gap; a null `first`
// sends none. `completed` ends the script.
json slow_service(const std::string& stop_request, json first, const std::function<json(const std::string&)>& reply,
                  json completed) {
  std::vector<json> replies;
  for (const auto& text : kSlowSentences) replies.push_back(reply(text));
  json actions = spaced(replies, kSentenceGap);
  actions.push_back({{"delay_ms", 2000}});  // the end comes 50 s after the first sentence
  actions.push_back({{"send", std::move(completed)}});
  // Inserted last so that the spacing built above starts from the first sentence, not from the
  // opening reply.
  if (!first.is_null()) actions.insert(actions.begin(), json{{"send", std::move(first)}});
  return {{"rules", {on_request(stop_request, std::move(actions))}}};
}

class SlowServiceTest : public PeerTest, public ::testing::WithParamInterface<SlowServiceCase> {};

TEST_P(SlowServiceTest, EverySentenceIsInTheResult) {
  const SlowServiceCase& c = GetParam();
  start_peer(c.script);
  Runtime runtime;
  ResultWaiter waiter;
  // 8192 bytes give two full 4096-byte frames.
  const auto wav = wav_of(16000, bytes_of(8192));
  if (c.session == OneShot::Asr) {
    // No `short_waits()` here: the default waits must outlast the 8 s gaps between sentences.
    transcribe_with_asr(runtime.io(), wav, std::nullopt, "tok", waiter.callback());
  } else {
    transcribe_with_polish(runtime.io(), wav, std::nullopt, "tok", waiter.callback());
  }
  // 90 s covers the peer's 50 s script with room for the final waits.
  const Result result = waiter.wait(90s);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  // Every one of the seven sentences must be present, joined and trimmed: "Seven." carries no
  // trailing space.
  EXPECT_EQ(*result, "One. Two. Three. Four. Five. Six. Seven.");
  EXPECT_FALSE(only_connection().client_sent_close);
}

INSTANTIATE_TEST_SUITE_P(
    RealWaits, SlowServiceTest,
    ::testing::Values(SlowServiceCase{"asr", OneShot::Asr,
                                      slow_service("StopTranscription", kStarted, asr_sentence, kAsrCompleted)},
                      SlowServiceCase{"polish", OneShot::Polish,
                                      slow_service("audio.commit", json(),
                                                   [](const std::string& text) { return polish_final(text); },
                                                   {{"type", "session.completed"}})}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace velloquent::transcribe::test
