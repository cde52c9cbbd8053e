// The four sessions and their shared scaffold over a scripted connection: what the real socket cannot
// show on demand (audio taken before replies, every send failure with its error text and log line, a
// peer that never stops sending).
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "doubles/log_capture.h"
#include "fake_connection.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/session_scaffold.h"
#include "transcribe/session_tasks.h"

namespace velloquent::transcribe::test {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

constexpr auto kWait = 20s;  // a session here finishes within a second or two

class Runtime {
 public:
  Runtime() : guard_(io_.get_executor()), thread_([this] { io_.run(); }) {}
  ~Runtime() {
    guard_.reset();
    io_.stop();
    thread_.join();
    pool_.join();
  }
  SessionRuntime handle() { return SessionRuntime{io_, pool_}; }
  asio::io_context& io() { return io_; }
  Strand strand() { return asio::make_strand(asio::any_io_executor(io_.get_executor())); }

 private:
  asio::io_context io_;
  asio::thread_pool pool_{2};
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::thread thread_;
};

enum class Session { AsrStream, PolishStream, AsrOneShot, PolishOneShot };

const char* name_of(Session s) {
  switch (s) {
    case Session::AsrStream:
      return "asr_stream";
    case Session::PolishStream:
      return "polish_stream";
    case Session::AsrOneShot:
      return "asr_oneshot";
    case Session::PolishOneShot:
      return "polish_oneshot";
  }
  return "";
}

SessionTimings short_timings() {
  SessionTimings t;
  t.init_wait = t.polish_init_wait = 300ms;
  t.final_wait = t.polish_final_wait = 500ms;
  t.first_reply_wait = t.asr_oneshot_read_wait = t.polish_oneshot_read_wait = 500ms;
  t.asr_start_pause = t.polish_start_delay = t.chunk_pacing = 1ms;
  return t;
}

// A service that answers every request as a well-behaved one does.
std::vector<WsItem> well_behaved(std::size_t, const std::string& sent) {
  auto has = [&](const char* name) { return sent.find(name) != std::string::npos; };
  if (has("\"StartTranscription\"")) {
    return {text_item(R"({"event":"TranscriptionStarted","task_id":"t"})")};
  }
  if (has("\"StopTranscription\"")) {
    return {text_item(R"({"event":"SentenceEnd","result":{"result":"ok"}})"),
            text_item(R"({"event":"TranscriptionCompleted"})")};
  }
  if (has("\"session.create\"")) {
    return {text_item(R"({"type":"session.created"})")};
  }
  if (has("\"audio.commit\"")) {
    return {text_item(R"({"type":"transcription.final","transcription":{"text":"ok"}})"),
            text_item(R"({"type":"session.completed"})")};
  }
  return {};
}

std::vector<std::uint8_t> wav_of(std::size_t data_bytes) {
  std::vector<std::uint8_t> out(44 + data_bytes, 0);
  const std::uint32_t rate = 16000;
  const auto size = static_cast<std::uint32_t>(data_bytes);
  std::copy_n("RIFF", 4, out.begin());
  std::copy_n("WAVEfmt ", 8, out.begin() + 8);
  for (int i = 0; i < 4; ++i) {
    out[24 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
    out[40 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  out[16] = 16;  // the "fmt " chunk's size
  std::copy_n("data", 4, out.begin() + 36);
  return out;
}

// Runs one session to its result: a streaming session gets one chunk of 640 bytes and the end of the
// recording; a one-shot session gets 5000 bytes of PCM (two slices).
Result run(Session session, Connector connector) {
  Runtime runtime;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  ResultCallback done = [promise](Result r) { promise->set_value(std::move(r)); };
  const SessionTimings timings = short_timings();
  if (session == Session::AsrStream || session == Session::PolishStream) {
    auto [pcm_tx, pcm_rx] = make_pcm_channel();
    EXPECT_TRUE(pcm_tx.send(std::vector<std::uint8_t>(640, 1)));
    close_pcm_stream(pcm_tx);
    if (session == Session::AsrStream) {
      run_asr_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, done, timings,
                             std::move(connector));
    } else {
      run_polish_stream_session(runtime.handle(), std::move(pcm_rx), "tok", std::nullopt, {}, {}, done, timings,
                                std::move(connector));
    }
  } else if (session == Session::AsrOneShot) {
    transcribe_with_asr(runtime.io(), wav_of(5000), std::nullopt, "tok", done, timings, std::move(connector));
  } else {
    transcribe_with_polish(runtime.io(), wav_of(5000), std::nullopt, "tok", done, timings, std::move(connector));
  }
  if (future.wait_for(kWait) != std::future_status::ready) {
    return std::unexpected(Error::plain("test: the session did not finish"));
  }
  return future.get();
}

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::set_log_stdout(false);
    setenv("HOME", "/nonexistent-velloquent-home", 1);
  }
  velloquent::testing::LogCapture log_{base::kTargetTranscribe};

  bool logged(const std::string& line) const { return log_.count(line) > 0; }
};

struct SendFailureCase {
  Session session;
  std::size_t fail_send;
  std::string outcome;      // the result text, or "error: " and the error text
  std::string log_line;     // a line that must be logged ("" for none)
  std::size_t sends;        // sends attempted in all
};

std::string outcome_of(const Result& r) { return r ? *r : "error: " + r.error().text(); }

TEST_F(SessionTest, EverySendFailureHasItsErrorTextOrLogLine) {
  const std::vector<SendFailureCase> cases = {
      // One-shot sessions: every failed send ends the session with a context error; nothing more is sent.
      {Session::AsrOneShot, 1, "error: Failed to send StartTranscription", "", 1},
      {Session::AsrOneShot, 2, "error: Failed to send audio chunk", "", 2},
      {Session::AsrOneShot, 3, "error: Failed to send audio chunk", "", 3},
      {Session::AsrOneShot, 4, "error: Failed to send StopTranscription", "", 4},
      {Session::PolishOneShot, 1, "error: Failed to send session.create", "", 1},
      {Session::PolishOneShot, 3, "error: Failed to send audio chunk", "", 3},
      {Session::PolishOneShot, 4, "error: Failed to send audio.commit", "", 4},
      // Streaming sessions: only the opening request fails the session; later failures are logged.
      {Session::AsrStream, 1, "error: Failed to send StartTranscription (streaming)", "", 1},
      {Session::AsrStream, 2, "ok", "error Failed to send PCM chunk (ASR): cause 2", 3},
      {Session::AsrStream, 3, "error: ASR returned empty result (sent 1 chunks)",
       "warning Failed to send StopTranscription: cause 3", 3},
      {Session::PolishStream, 1, "error: Failed to send session.create", "", 1},
      {Session::PolishStream, 2, "ok", "error Failed to send audio.append: cause 2", 3},
      {Session::PolishStream, 3, "error: Polish streaming service returned no result (sent 1 audio chunks)",
       "error Failed to send audio.commit: cause 3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name_of(c.session)) + " send " + std::to_string(c.fail_send));
    auto record = std::make_shared<FakeRecord>();
    const Result r = run(c.session, fake_connector(FakeScript{c.fail_send, well_behaved, {}}, record));
    EXPECT_EQ(outcome_of(r), c.outcome);
    if (!r && r.error().text().starts_with("Failed to send")) {
      EXPECT_EQ(r.error().cause(), "cause " + std::to_string(c.fail_send));
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(logged(c.log_line)) << c.log_line;
    }
    EXPECT_EQ(record->snapshot().size(), c.sends);
  }
}

// A failed connection reports the session's fixed text and logs the cause.
TEST_F(SessionTest, ConnectFailuresLogTheirCause) {
  struct Case {
    Session session;
    std::string error;
    std::string log_line;
  };
  for (const auto& c : {Case{Session::AsrStream, "Failed to connect to ASR WebSocket (streaming)",
                             "error ASR WebSocket (streaming) connect error: no route to host"},
                        Case{Session::PolishStream, "Failed to connect to Polish WebSocket",
                             "error Polish WebSocket (streaming) connect error: no route to host"},
                        Case{Session::AsrOneShot, "Failed to connect to ASR WebSocket",
                             "error ASR WebSocket connect error: no route to host"},
                        Case{Session::PolishOneShot, "Failed to connect to Polish WebSocket",
                             "error Polish WebSocket connect error: no route to host"}}) {
    SCOPED_TRACE(name_of(c.session));
    const Result r = run(c.session, failing_connector("no route to host"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().text(), c.error);
    EXPECT_TRUE(logged(c.log_line)) << c.log_line;
  }
}

boost::asio::awaitable<ConnectResult> throw_on_open() {
  throw std::runtime_error("out of memory");
  co_return std::unexpected(std::string("never"));
}

// An exception escaping a one-shot session becomes the session error in both forms: the callback
// form the tests use and the awaitable form the retry command awaits.
TEST_F(SessionTest, ExceptionsBecomeTheSessionError) {
  const Connector throwing = [](Strand, std::string, std::chrono::milliseconds, std::chrono::milliseconds) {
    return throw_on_open();
  };
  EXPECT_EQ(outcome_of(run(Session::AsrOneShot, throwing)), "error: Transcription session failed");
  EXPECT_EQ(outcome_of(run(Session::PolishOneShot, throwing)), "error: Transcription session failed");
  Runtime runtime;
  for (const bool polish : {false, true}) {
    auto done = asio::co_spawn(
        runtime.io(),
        polish ? async_transcribe_with_polish(wav_of(10), std::nullopt, "tok", short_timings(), throwing)
               : async_transcribe_with_asr(wav_of(10), std::nullopt, "tok", short_timings(), throwing),
        asio::use_future);
    ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(outcome_of(done.get()), "error: Transcription session failed");
  }
}

// A pong as the first item after StopTranscription is a keep-alive like a ping: the sentences that
// follow still count.
TEST_F(SessionTest, AsrOneShotReadsOnAfterAPongFirst) {
  for (const auto kind : {WsItem::Kind::Ping, WsItem::Kind::Pong}) {
    auto answer = [kind](std::size_t n, const std::string& sent) {
      auto items = well_behaved(n, sent);
      if (sent.find("\"StopTranscription\"") != std::string::npos) {
        items.insert(items.begin(), WsItem{kind, "hb"});
      }
      return items;
    };
    EXPECT_EQ(outcome_of(run(Session::AsrOneShot, fake_connector(FakeScript{0, answer, {}},
                                                                 std::make_shared<FakeRecord>()))),
              "ok");
  }
}

// Runs a coroutine on a strand of the runtime and waits for it.
template <class MakeTask>
void run_on(Strand strand, MakeTask make_task) {
  auto done = asio::co_spawn(strand, make_task(), asio::use_future);
  ASSERT_EQ(done.wait_for(kWait), std::future_status::ready);
  done.get();
}

// Queued audio goes out before a reply that is already waiting; the reply is handled once the queue is
// empty. A failed send ends the phase and leaves the rest queued.
TEST_F(SessionTest, PhaseOneTakesQueuedAudioBeforeReplies) {
  struct Case {
    std::size_t fail_send;
    std::size_t sends_when_reply_handled;  // 0: the reply is never handled
    std::size_t left_queued;
  };
  for (const auto& c : {Case{0, 3, 0}, Case{2, 0, 1}}) {
    Runtime runtime;
    Strand strand = runtime.strand();
    auto record = std::make_shared<FakeRecord>();
    FakeScript script{c.fail_send, {}, {text_item("reply")}};
    FakeConnection connection(strand, script, record);
    auto core = std::make_shared<SessionCore>(strand);
    core->attach_reader(connection);  // the reply reaches the inbox before the phase starts
    auto [tx, rx] = make_bounded_channel<std::string>(16);
    for (const char* audio : {"a1", "a2", "a3"}) {
      ASSERT_TRUE(tx.send(audio));
    }
    std::size_t sends_when_handled = 0;
    std::uint64_t sent = 0;
    run_on(strand, [&]() -> asio::awaitable<void> {
      co_await phase_one<std::string>(
          *core, rx, [&](std::string& audio) { return connection.send_text(audio); },
          [&](std::string_view) {
            sends_when_handled = record->snapshot().size();
            return Step::EndPhase;
          },
          sent,
          PhaseOneLogs{"send failed: {}", "audio ended ({})", "read error: {}", "stream ended"});
    });
    EXPECT_EQ(sends_when_handled, c.sends_when_reply_handled);
    std::size_t queued = 0;
    for (std::string rest; rx.try_receive(rest) == TryReceive::Value;) {
      ++queued;
    }
    EXPECT_EQ(queued, c.left_queued);
    if (c.fail_send != 0) {
      EXPECT_TRUE(logged("error send failed: cause 2"));
      EXPECT_EQ(record->snapshot(), (std::vector<std::string>{"a1", "a2"}));
    }
  }
}

// One deadline holds for the whole loop: a peer that answers every item with another cannot keep the
// loop going past it.
TEST_F(SessionTest, ReadLoopDeadlineHoldsAgainstAPeerThatNeverStops) {
  Runtime runtime;
  Strand strand = runtime.strand();
  auto record = std::make_shared<FakeRecord>();
  FakeConnection connection(strand, FakeScript{0, {}, {WsItem{WsItem::Kind::Ping, ""}}}, record);
  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(connection);
  constexpr std::size_t kGuard = 5'000'000;  // ends the test should the deadline not hold
  std::size_t handled = 0;
  run_on(strand, [&]() -> asio::awaitable<void> {
    co_await read_until(*core, Clock::now() + 200ms, DeadlineLogs{"deadline passed", "read timed out"},
                        [&](WsItem&) {
                          connection.push(WsItem{WsItem::Kind::Ping, ""});
                          return ++handled < kGuard ? Step::Continue : Step::EndPhase;
                        });
  });
  EXPECT_LT(handled, kGuard);
  EXPECT_TRUE(logged("warning deadline passed") || logged("warning read timed out"));
}

}  // namespace
}  // namespace velloquent::transcribe::test
