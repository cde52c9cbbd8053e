/*
 * Runs one recognition of a finished WAV recording over a WebSocket. The audio is converted to 16
 * kHz PCM, then StartTranscription is sent, the PCM goes out in paced binary slices, and
 * StopTranscription follows, all before any reply is read. Only then does a SessionCore reader
 * attach. The first reply must arrive within timings.first_reply_wait, and later replies are read
 * until the service is silent for the read wait or a handler ends the phase. AsrOneShotRules
 * carries the sentences across both reads and builds the result. The entry points either spawn the
 * task on a new strand and hand the Result to a callback, or return it as an awaitable; the
 * shorter overloads fill in default timings and the WSS connector.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.h"
#include "transcribe/asr_oneshot_rules.h"
#include "transcribe/awaitable.h"
#include "transcribe/endpoints.h"
#include "transcribe/oneshot.h"
#include "transcribe/pcm.h"
#include "transcribe/requests.h"
#include "transcribe/session_scaffold.h"
#include "transcribe/session_tasks.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

// These are the log texts read_while_replying uses when the read wait lapses; the passed and
// timed-out cases log the same text.
constexpr DeadlineLogs kReadLogs{.passed = "ASR results timed out after 30s",
                                 .timed_out = "ASR results timed out after 30s"};

// This one error covers both ways the first reply can fail to come: the deadline had already
// passed before a wait, or next_item came back empty.
Error first_reply_timeout() {
  return Error::plain(
      "ASR timeout: no response from server within 30 seconds after StopTranscription. Server may have "
      "silently rejected the audio data or the connection was dropped.");
}

// Every argument is taken by value, so the coroutine frame owns it across each suspension.
// Failures are returned as an Error in the Result.
asio::awaitable<Result> asr_oneshot_task(Strand strand, std::vector<std::uint8_t> wav,
                                         std::optional<std::string> language, std::string token,
                                         SessionTimings timings, Connector connect) {
  auto log = base::logger(base::kTargetTranscribe);
  // A conversion failure ends the task before any network work, with the converter's message as a
  // plain error.
  auto pcm = extract_and_resample_pcm(wav);
  if (!pcm) {
    co_return std::unexpected(Error::plain(pcm.error()));
  }
  log->info("PCM data ready for ASR: {} bytes (16kHz)", pcm->size());

  // The language both picks the endpoint and goes into the full URL together with the token.
  const std::string url = full_url(asr_ws_url(language), token, language);
  log->info("Connecting to ASR WebSocket...");
  auto opened = co_await connect(strand, url, timings.connect_wait, timings.send_wait);
  if (!opened) {
    log->error("ASR WebSocket connect error: {}", clip_for_log(opened.error()));
    co_return std::unexpected(Error::context("Failed to connect to ASR WebSocket", opened.error()));
  }
  // The connection is owned by this frame from here until the task returns.
  std::unique_ptr<Connection> connection = std::move(*opened);
  log->info("ASR WebSocket connected, status={}", connection->upgrade_status());

  // The Start and Stop requests are built from the same trace id.
  const std::string trace_id = new_trace_id();
  const std::string start = asr_start_request(trace_id);
  log->info("Sending StartTranscription: {}", start);
  if (auto sent = co_await connection->send_text(start); !sent) {
    co_return std::unexpected(Error::context("Failed to send StartTranscription", sent.error()));
  }
  log->info("Sent StartTranscription");

  // Nothing is read until the stop has gone out; replies wait in the connection.
  co_await pause(strand, timings.asr_start_pause);

  // This count is only used for the two log lines; send_paced does the actual slicing.
  const std::size_t frames = paced_slice_count(pcm->size());
  log->info("Sending {} audio chunks ({} bytes total)...", frames, pcm->size());
  // Each slice goes out as one binary frame, and the first failed send ends the task.
  // pause_after_last is false, so StopTranscription follows the last slice without one more pacing
  // delay.
  if (auto sent = co_await send_paced(strand, *pcm, timings.chunk_pacing, /*pause_after_last=*/false,
                                      [&](std::span<const std::uint8_t> slice) { return connection->send_binary(slice); });
      !sent) {
    co_return std::unexpected(Error::context("Failed to send audio chunk", sent.error()));
  }
  log->info("All {} audio chunks sent", frames);
  if (auto sent = co_await connection->send_text(asr_stop_request(trace_id)); !sent) {
    co_return std::unexpected(Error::context("Failed to send StopTranscription", sent.error()));
  }
  log->info("Sent StopTranscription");

  // The reader is attached only after the stop has gone out. Replies that arrived during sending
  // have waited in the connection and are read from here on.
  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(*connection);
  // This one object sees both the first reply and the loop's replies, so sentences collected in
  // the loop reach result().
  AsrOneShotRules rules;

  // The first reply, within one deadline. Pings and pongs are keep-alives, not replies: they are
  // logged and the wait goes on.
  const auto first_deadline = Clock::now() + timings.first_reply_wait;
  // read_on is set only by an accepted text first reply. With a binary first message the wait ends
  // but the loop is skipped; rules then hold no sentences and the result is "ASR returned empty
  // result".
  bool read_on = false;
  for (bool waiting = true; waiting;) {
    // This check runs on every turn because Ping and Pong send the loop around again.
    if (Clock::now() >= first_deadline) {
      co_return std::unexpected(first_reply_timeout());
    }
    auto item = co_await core->next_item(first_deadline);
    // An empty item means the deadline passed during the wait.
    if (!item) {
      co_return std::unexpected(first_reply_timeout());
    }
    // The wait is cleared first; only the Ping and Pong cases set it back.
    waiting = false;
    switch (item->kind) {
      case WsItem::Kind::End:
        co_return std::unexpected(Error::plain("ASR WebSocket stream ended without any message"));
      case WsItem::Kind::ReadError:
        co_return std::unexpected(Error::plain(fmt::format("ASR WebSocket read error on first message: {}", item->data)));
      case WsItem::Kind::Close:
        co_return std::unexpected(Error::plain(fmt::format("ASR WebSocket closed immediately: {}", item->data)));
      case WsItem::Kind::Text:
        // A Failed first reply becomes the task's error. Any other text, even a SentenceEnd, is
        // only logged.
        if (auto ok = rules.on_first_text(item->data); !ok) {
          co_return std::unexpected(ok.error());
        }
        read_on = true;
        break;
      case WsItem::Kind::Binary:
        log->info("ASR received binary first msg: {} bytes", item->data.size());
        break;
      case WsItem::Kind::Ping:
        log->info("ASR received Ping as first message");
        waiting = true;
        break;
      case WsItem::Kind::Pong:
        log->info("ASR received Pong as first message");
        waiting = true;
        break;
    }
  }

  // The reading loop, until the service has been silent for the read wait; the result is then built
  // from what arrived.
  std::optional<Error> failed;
  // count goes up for every item, not only text, so the "msg #" in the log also counts pings,
  // pongs and binary frames.
  std::uint64_t count = 0;
  if (read_on) {
    // A handler returning EndPhase stops the loop; Continue keeps it reading. For example,
    // Changed, SentenceEnd "Hello", SentenceEnd "world", then TranscriptionCompleted leaves the
    // sentences ["Hello", "world"] and ends the phase.
    co_await read_while_replying(*core, timings.asr_oneshot_read_wait, kReadLogs, [&](WsItem& item) {
      ++count;
      switch (item.kind) {
        case WsItem::Kind::ReadError:
          // A read error becomes the task's error even if sentences had already arrived.
          failed = Error::plain(fmt::format("WebSocket read error: {}", item.data));
          return Step::EndPhase;
        case WsItem::Kind::End:
          return Step::EndPhase;
        case WsItem::Kind::Text: {
          auto step = rules.on_loop_text(count, item.data);
          if (!step) {
            // A Failed reply ends the loop with its error in place of any result.
            failed = std::move(step.error());
            return Step::EndPhase;
          }
          return *step;
        }
        case WsItem::Kind::Binary:
          log->info("ASR received binary message: {} bytes", item.data.size());
          return Step::Continue;
        case WsItem::Kind::Ping:
          return Step::Continue;  // answered by the WebSocket layer
        case WsItem::Kind::Pong:
          log->debug("ASR received Pong");
          return Step::Continue;
        // A close ends reading without an error; the result is built from the sentences received
        // so far.
        case WsItem::Kind::Close:
          log->warn("ASR WebSocket closed: {}", item.data);
          return Step::EndPhase;
      }
      // This line is reached only for a kind value outside the listed enumerators.
      return Step::Continue;
    });
  }
  // The drop runs after the loop on both paths: a failure in the loop and a normal end.
  connection->drop();
  if (failed) {
    co_return std::unexpected(std::move(*failed));
  }
  // If no sentence text was collected, this is the empty-result error.
  co_return rules.result();
}

}  // namespace

// Each session gets its own strand, so the task's steps run one at a time on it. deliver_result
// hands the task's Result to done. The call returns at once.
void transcribe_with_asr(asio::io_context& runtime, std::vector<std::uint8_t> wav, std::optional<std::string> language,
                         std::string token, ResultCallback done, const SessionTimings& timings, Connector connector) {
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.get_executor()));
  asio::co_spawn(strand,
                 asr_oneshot_task(strand, std::move(wav), std::move(language), std::move(token), timings,
                                  std::move(connector)),
                 deliver_result(std::move(done)));
}

// Uses the real WSS connector with the caller's timings.
void transcribe_with_asr(asio::io_context& runtime, std::vector<std::uint8_t> wav, std::optional<std::string> language,
                         std::string token, ResultCallback done, const SessionTimings& timings) {
  transcribe_with_asr(runtime, std::move(wav), std::move(language), std::move(token), std::move(done), timings,
                      wss_connector());
}

// Uses the default SessionTimings.
void transcribe_with_asr(asio::io_context& runtime, std::vector<std::uint8_t> wav, std::optional<std::string> language,
                         std::string token, ResultCallback done) {
  transcribe_with_asr(runtime, std::move(wav), std::move(language), std::move(token), std::move(done),
                      SessionTimings{});
}

// Runs the same task for a caller that is itself a coroutine on the runtime, through
// await_session, instead of a callback.
asio::awaitable<Result> async_transcribe_with_asr(std::vector<std::uint8_t> wav, std::optional<std::string> language,
                                                  std::string token, SessionTimings timings, Connector connector) {
  return await_session(&asr_oneshot_task, std::move(wav), std::move(language), std::move(token), timings,
                       std::move(connector));
}

// Uses the default timings and the WSS connector.
asio::awaitable<Result> async_transcribe_with_asr(std::vector<std::uint8_t> wav, std::optional<std::string> language,
                                                  std::string token) {
  return async_transcribe_with_asr(std::move(wav), std::move(language), std::move(token), SessionTimings{},
                                 wss_connector());
}

}  // namespace velloquent::transcribe
