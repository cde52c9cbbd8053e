/*
 * Runs a live recognition session. It connects, sends StartTranscription and waits briefly for the
 * init reply. It then streams recorder PCM while reading replies, sends StopTranscription, and
 * reads final replies until a deadline. A pool thread pumps PCM from the recorder into a bounded
 * channel, and the channel's notify hook wakes the session core, so the strand task never blocks
 * on the recorder. One AsrStreamRules serves both reading phases and keeps the seen sentence ids,
 * so a sentence repeated after the stop is not added twice.
 */
#include "transcribe/asr_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/log.h"
#include "transcribe/asr_stream_rules.h"
#include "transcribe/endpoints.h"
#include "transcribe/requests.h"
#include "transcribe/session_scaffold.h"
#include "transcribe/session_tasks.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

// The log texts for phase_one; each {} takes the error text or the chunk count.
constexpr PhaseOneLogs kPhaseOneLogs{
    .send_failed = "Failed to send PCM chunk (ASR): {}",
    .audio_ended = "ASR recording ended ({} chunks sent), sending StopTranscription",
    .read_error = "ASR WebSocket error: {}",
    .stream_ended = "ASR WebSocket stream ended",
};
constexpr DeadlineLogs kFinalLogs{.passed = "ASR final results timed out", .timed_out = "ASR final timeout"};

// The pool is taken by reference and must outlive the pump posted to it.
asio::awaitable<Result> asr_stream_task(Strand strand, asio::thread_pool& pool, PcmReceiver pcm_rx,
                                        std::string token, std::optional<std::string> language,
                                        TextCallback on_final, TextCallback on_interim, SessionTimings timings,
                                        Connector connect) {
  auto log = base::logger(base::kTargetTranscribe);
  const std::string url = full_url(asr_ws_url(language), token, language);
  log->info("Connecting to ASR WebSocket (streaming)...");
  auto opened = co_await connect(strand, url, timings.connect_wait, timings.send_wait);
  if (!opened) {
    log->error("ASR WebSocket (streaming) connect error: {}", clip_for_log(opened.error()));
    // The connector's error text is only logged; the returned error does not include it.
    co_return std::unexpected(Error::plain("Failed to connect to ASR WebSocket (streaming)"));
  }
  std::unique_ptr<Connection> connection = std::move(*opened);
  // Unlike the one-shot session, the reader is attached before StartTranscription is sent, so the
  // init reply can be awaited.
  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(*connection);
  const std::string trace_id = new_trace_id();

  if (auto sent = co_await connection->send_text(asr_start_request(trace_id)); !sent) {
    co_return std::unexpected(Error::context("Failed to send StartTranscription (streaming)", sent.error()));
  }
  log->info("Sent StartTranscription (streaming)");

  // Init wait: one item at most. The WebSocket layer has already answered a ping seen here.
  if (auto first = co_await core->next_item(Clock::now() + timings.init_wait); !first) {
    // Missing the init reply is not fatal; streaming starts anyway.
    log->warn("Timeout waiting for TranscriptionStarted, continuing anyway");
  } else if (first->kind == WsItem::Kind::Text) {
    // Only a Failed reply aborts here; any other text is accepted.
    if (auto failed = asr_init_reply(first->data)) {
      co_return std::unexpected(std::move(*failed));
    }
  } else {
    // A non-text item is logged, and streaming goes on.
    log->warn("Unexpected ASR init response: {}", describe(*first));
  }

  // With capacity 16, a full channel blocks the pump thread in send until the session takes a
  // chunk.
  auto [audio_tx, audio_rx] = make_bounded_channel<PcmChunk>(ASR_CHANNEL_CAPACITY);
  // The hook runs on the pump thread after each queued chunk and at the end of the stream, so the
  // core can wake its reading loop.
  audio_rx.set_notify(core->remote_notifier());
  // The pump blocks, so it runs on the pool. The lambda is mutable so the moved-in ends can be
  // moved on again.
  asio::post(pool, [pcm = std::move(pcm_rx), tx = std::move(audio_tx)]() mutable {
    forward_pcm_to_asr(std::move(pcm), std::move(tx));
  });
  // phase_one increments this for each chunk it sends; it appears in the empty-result error.
  std::uint64_t sent_chunk_count = 0;
  AsrStreamRules rules(std::move(on_final), std::move(on_interim));

  // phase_one alternates between sending chunks and handling text replies. It ends when the audio
  // ends, on a read error or stream end, or when a reply returns EndPhase.
  co_await phase_one<PcmChunk>(
      *core, audio_rx, [&](PcmChunk& chunk) { return connection->send_binary(chunk); },
      [&](std::string_view raw) { return rules.on_stream_text(raw); }, sent_chunk_count, kPhaseOneLogs);

  // Chunks still queued are not sent; the queue goes with the session.
  if (auto sent = co_await connection->send_text(asr_stop_request(trace_id)); !sent) {
    // A failed stop is only a warning; the final read still runs, and any stored sentences still
    // make the result.
    log->warn("Failed to send StopTranscription: {}", clip_for_log(sent.error()));
  } else {
    log->info("Sent StopTranscription");
  }

  // The final deadline is fixed once, at entry.
  co_await read_until(*core, Clock::now() + timings.final_wait, kFinalLogs, [&](WsItem& item) {
    switch (item.kind) {
      case WsItem::Kind::Text:
        return rules.on_final_text(item.data);
      case WsItem::Kind::ReadError:
        log->warn("ASR read error (final): {}", clip_for_log(item.data));
        return Step::EndPhase;
      case WsItem::Kind::End:
        return Step::EndPhase;
      // Binary frames, pings, pongs and even Close keep the final read going until End or the
      // deadline.
      default:
        return Step::Continue;
    }
  });

  // Releasing the receiver makes the pump's later sends fail and wakes a blocked sender, so the
  // pool thread can finish; the notify hook is cleared as well.
  audio_rx.release();
  connection->drop();
  co_return rules.result(sent_chunk_count);
}

}  // namespace

// The transform passes each chunk on unchanged; the text is what pump_pcm logs when the recorder's
// stream ends.
void forward_pcm_to_asr(PcmReceiver pcm_rx, BoundedSender<PcmChunk> audio_tx) {
  pump_pcm(std::move(pcm_rx), std::move(audio_tx), [](PcmChunk chunk) { return chunk; },
           "ASR PCM stream ended (recording stopped)");
}

// Each session gets its own strand. The blocking pool from the runtime is handed to the task for
// the pump.
void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done, const SessionTimings& timings, Connector connector) {
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.io.get_executor()));
  asio::co_spawn(strand,
                 asr_stream_task(strand, runtime.blocking, std::move(pcm_rx), std::move(token), std::move(language),
                                 std::move(on_final), std::move(on_interim), timings, std::move(connector)),
                 deliver_result(std::move(done)));
}

// Uses the WSS connector.
void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done, const SessionTimings& timings) {
  run_asr_stream_session(runtime, std::move(pcm_rx), std::move(token), std::move(language), std::move(on_final),
                         std::move(on_interim), std::move(done), timings, wss_connector());
}

// Uses the default SessionTimings.
void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done) {
  run_asr_stream_session(runtime, std::move(pcm_rx), std::move(token), std::move(language), std::move(on_final),
                         std::move(on_interim), std::move(done), SessionTimings{});
}

}  // namespace velloquent::transcribe
