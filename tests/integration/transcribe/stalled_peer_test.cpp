// A service that accepts the connection, then stops reading: its receive window fills, the client's
// send buffer behind it, and a write can no longer finish. Every session gives up on that write at
// the send wait, drops the connection and ends the way a failed send always ends it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <regex>

#include "doubles/log_capture.h"
#include "session_fixture.h"
#include "transcribe/asr_stream.h"
#include "transcribe/oneshot.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/polish_stream.h"

namespace velloquent::transcribe::test {
namespace {

using nlohmann::json;

enum class Session { AsrStream, PolishStream, AsrOneShot, PolishOneShot };

// The most the kernel lets a TCP socket's send buffer grow to by itself.
std::size_t send_buffer_limit() {
  std::ifstream in("/proc/sys/net/ipv4/tcp_wmem");
  std::size_t least = 0;
  std::size_t initial = 0;
  std::size_t most = 0;
  in >> least >> initial >> most;
  return most;
}

// Far more audio than the client's send buffer and the peer's receive buffer hold together, in
// chunks of half a second.
constexpr std::size_t kChunkBytes = 16000;
std::size_t stalling_chunk_count() {
  const std::size_t bytes = std::max<std::size_t>(2 * send_buffer_limit() + (1u << 20), 8u << 20);
  return bytes / kChunkBytes + 1;
}

SessionTimings stalled_timings() {
  SessionTimings t;
  t.send_wait = 300ms;
  t.init_wait = 2000ms;
  t.polish_init_wait = 2000ms;
  t.final_wait = 300ms;
  t.polish_final_wait = 300ms;
  t.asr_start_pause = 0ms;
  t.polish_start_delay = 0ms;
  t.chunk_pacing = 0ms;
  return t;
}

struct StalledCase {
  std::string name;
  Session session;
  json script;
  std::string error;                 // the session's error text, as a regular expression
  std::optional<std::string> cause;  // and its cause, when it has one
  std::vector<std::string> logs;     // lines logged, in this order (others between them)
  std::vector<std::string> not_logged;
};

void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }

json stop_reading_after(int frames, json rules = json::array()) {
  return {{"stop_reading_after", frames}, {"rules", std::move(rules)}};
}
json on_request(const std::string& name, json actions) {
  return {{"when", {{"request", name}}}, {"do", std::move(actions)}};
}

class StalledPeerTest : public PeerTest, public ::testing::WithParamInterface<StalledCase> {};

TEST_P(StalledPeerTest, SendWaitEndsTheSession) {
  const StalledCase& c = GetParam();
  start_peer(c.script);
  velloquent::testing::LogCapture log(base::kTargetTranscribe);
  Runtime runtime;
  ResultWaiter waiter;
  const SessionTimings timings = stalled_timings();
  const std::size_t chunks = stalling_chunk_count();
  const std::size_t audio_bytes = chunks * kChunkBytes;
  if (c.session == Session::AsrStream || c.session == Session::PolishStream) {
    // The whole take is recorded and over before the session starts sending.
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    for (std::size_t i = 0; i < chunks; ++i) {
      ASSERT_TRUE(pcm_tx.send(bytes_of(kChunkBytes, static_cast<std::uint8_t>(i))));
    }
    close_pcm_stream(pcm_tx);
    if (c.session == Session::AsrStream) {
      run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, waiter.callback(),
                             timings);
    } else {
      run_polish_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, waiter.callback(),
                                timings);
    }
  } else {
    const auto wav = wav_of(16000, bytes_of(audio_bytes));
    if (c.session == Session::AsrOneShot) {
      transcribe_with_asr(runtime.io(), wav, std::nullopt, "tok", waiter.callback(), timings);
    } else {
      transcribe_with_polish(runtime.io(), wav, std::nullopt, "tok", waiter.callback(), timings);
    }
  }

  const Result result = waiter.wait(20s);
  ASSERT_FALSE(result.has_value()) << *result;
  EXPECT_TRUE(std::regex_match(result.error().text(), std::regex(c.error))) << result.error().text();
  EXPECT_EQ(result.error().cause(), c.cause);
  expect_in_order(log.lines(), c.logs);
  for (const auto& line : c.not_logged) {
    EXPECT_EQ(log.count(line), 0) << line;
  }

  // The session has closed its socket: once the peer reads again it takes what was left waiting and
  // then sees the connection end.
  peer_->resume_reading();
  const auto record = only_connection();
  EXPECT_LT(record.audio_bytes(), audio_bytes);
  EXPECT_FALSE(record.client_sent_close);
}

const json kAsrStarted = {{"event", "TranscriptionStarted"}, {"task_id", "t-1"}};
const json kPolishCreated = {{"type", "session.created"}};

INSTANTIATE_TEST_SUITE_P(
    Sessions, StalledPeerTest,
    ::testing::Values(
        // The start is answered, then the peer reads no more: the stream stalls in phase one.
        StalledCase{"asr_stream_in_phase_one",
                    Session::AsrStream,
                    stop_reading_after(1, {on_request("StartTranscription", {{{"send", kAsrStarted}}})}),
                    R"(ASR returned empty result \(sent \d+ chunks\))",
                    std::nullopt,
                    {"info Sent StartTranscription (streaming)", "error Failed to send PCM chunk (ASR): send timed out",
                     "warning Failed to send StopTranscription: connection dropped"},
                    {"info Sent StopTranscription"}},
        StalledCase{"polish_stream_in_phase_one",
                    Session::PolishStream,
                    stop_reading_after(1, {on_request("session.create", {{{"send", kPolishCreated}}})}),
                    R"(Polish streaming service returned no result \(sent \d+ audio chunks\))",
                    std::nullopt,
                    {"info Sent session.create (streaming)", "error Failed to send audio.append: send timed out",
                     "error Failed to send audio.commit: connection dropped"},
                    {"info Sent audio.commit, waiting for final results..."}},
        // Nothing is read after the handshake: the paced sender of a stored recording stalls.
        StalledCase{"asr_oneshot_paced_sender",
                    Session::AsrOneShot,
                    stop_reading_after(0),
                    "Failed to send audio chunk",
                    "send timed out",
                    {"info Sent StartTranscription"},
                    {"info Sent StopTranscription"}},
        StalledCase{"polish_oneshot_paced_sender",
                    Session::PolishOneShot,
                    stop_reading_after(0),
                    "Failed to send audio chunk",
                    "send timed out",
                    {"info Sent session.create"},
                    {"info All audio chunks sent to polish service", "info Sent audio.commit"}}),
    [](const auto& test_info) { return test_info.param.name; });

// With the waits the sessions really use: once the send wait has dropped the connection no reply can
// come, so the session ends right after it (the drop reaches the reader as a read error) instead of
// also sitting out its final-results wait (5 s for recognition, 30 s for polishing).
struct DroppedCase {
  std::string name;
  Session session;
  json script;
  std::string send_timed_out;  // the line logged when the send wait gave up
  std::string read_error;      // the final-results read error that the drop brings
};

void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

class DroppedConnectionTest : public PeerTest, public ::testing::WithParamInterface<DroppedCase> {};

TEST_P(DroppedConnectionTest, TheTakeEndsRightAfterTheSendWait) {
  const DroppedCase& c = GetParam();
  start_peer(c.script);
  velloquent::testing::LogCapture log(base::kTargetTranscribe);
  Runtime runtime;
  ResultWaiter waiter;
  auto finished_at = std::make_shared<std::promise<std::chrono::system_clock::time_point>>();
  auto finished = finished_at->get_future();
  auto done = [finished_at, deliver = waiter.callback()](Result r) {
    finished_at->set_value(std::chrono::system_clock::now());
    deliver(std::move(r));
  };
  auto [pcm_tx, pcm_rx] = make_pcm_channel();
  for (std::size_t i = 0, chunks = stalling_chunk_count(); i < chunks; ++i) {
    ASSERT_TRUE(pcm_tx.send(bytes_of(kChunkBytes, static_cast<std::uint8_t>(i))));
  }
  close_pcm_stream(pcm_tx);
  if (c.session == Session::AsrStream) {
    run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, done);
  } else {
    run_polish_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, done);
  }

  // Well past the send wait plus the polishing session's final-results wait.
  const Result result = waiter.wait(SEND_WAIT + POLISH_FINAL_WAIT + 20s);
  ASSERT_FALSE(result.has_value()) << *result;
  const auto timed_out_at = log.first_time(c.send_timed_out);
  ASSERT_TRUE(timed_out_at.has_value()) << "not logged: " << c.send_timed_out;
  const auto after = finished.get() - *timed_out_at;
  EXPECT_LT(after, 3s) << "the session ended "
                       << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
                       << " ms after its send wait gave up";
  expect_in_order(log.lines(), {c.send_timed_out, c.read_error});

  peer_->resume_reading();
  EXPECT_FALSE(only_connection().client_sent_close);
}

INSTANTIATE_TEST_SUITE_P(
    RealWaits, DroppedConnectionTest,
    ::testing::Values(
        DroppedCase{"polish_stream",
                    Session::PolishStream,
                    stop_reading_after(1, {on_request("session.create", {{{"send", kPolishCreated}}})}),
                    "error Failed to send audio.append: send timed out",
                    "warning Polish WebSocket read error (final): connection dropped: send timed out"},
        DroppedCase{"asr_stream",
                    Session::AsrStream,
                    stop_reading_after(1, {on_request("StartTranscription", {{{"send", kAsrStarted}}})}),
                    "error Failed to send PCM chunk (ASR): send timed out",
                    "warning ASR read error (final): connection dropped: send timed out"}),
    [](const auto& test_info) { return test_info.param.name; });

}  // namespace
}  // namespace velloquent::transcribe::test
