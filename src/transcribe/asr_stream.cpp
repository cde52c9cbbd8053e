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
#include "transcribe/session_support.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result> asr_stream_task(Strand strand, asio::thread_pool& pool, PcmReceiver pcm_rx,
                                        std::string token, std::optional<std::string> language,
                                        TextCallback on_final, TextCallback on_interim, SessionTimings timings) {
  auto log = base::logger(base::kTargetTranscribe);
  const std::string url = full_url(asr_ws_url(language), token, language);
  log->info("Connecting to ASR WebSocket (streaming)...");
  auto opened = co_await WsConnection::open(strand, url);
  if (!opened) {
    log->error("ASR WebSocket (streaming) connect error: {}", opened.error());
    co_return std::unexpected(Error::plain("Failed to connect to ASR WebSocket (streaming)"));
  }
  std::unique_ptr<WsConnection> connection = std::move(*opened);
  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(*connection);
  const std::string trace_id = new_trace_id();

  if (auto sent = co_await connection->send_text(asr_start_request(trace_id)); !sent) {
    co_return std::unexpected(Error::context("Failed to send StartTranscription (streaming)", sent.error()));
  }
  log->info("Sent StartTranscription (streaming)");

  // Init wait: one item at most. The WebSocket layer has already answered a ping seen here.
  if (auto first = co_await core->next_item(Clock::now() + timings.init_wait); !first) {
    log->warn("Timeout waiting for TranscriptionStarted, continuing anyway");
  } else if (first->kind == WsItem::Kind::Text) {
    if (auto failed = asr_init_reply(first->data)) {
      co_return std::unexpected(std::move(*failed));
    }
  } else {
    log->warn("Unexpected ASR init response: {}", describe(*first));
  }

  auto [audio_tx, audio_rx] = make_bounded_channel<PcmChunk>(ASR_CHANNEL_CAPACITY);
  audio_rx.set_notify(core->remote_notifier());
  asio::post(pool, [pcm = std::move(pcm_rx), tx = std::move(audio_tx)]() mutable {
    forward_pcm_to_asr(std::move(pcm), std::move(tx));
  });
  std::uint64_t sent_chunk_count = 0;
  AsrStreamRules rules(std::move(on_final), std::move(on_interim));

  // Phase 1: audio first whenever a chunk is queued, then the connection's items.
  for (bool streaming = true; streaming;) {
    PcmChunk chunk;
    const TryReceive got = audio_rx.try_receive(chunk);
    if (got == TryReceive::Value) {
      if (auto sent = co_await connection->send_binary(chunk); !sent) {
        log->error("Failed to send PCM chunk (ASR): {}", sent.error());
        streaming = false;
      } else {
        ++sent_chunk_count;
      }
      continue;
    }
    if (got == TryReceive::Closed) {
      log->info("ASR recording ended ({} chunks sent), sending StopTranscription", sent_chunk_count);
      break;
    }
    if (core->has_item()) {
      WsItem item = core->take_item();
      switch (item.kind) {
        case WsItem::Kind::Text:
          streaming = rules.on_stream_text(item.data) == Step::Continue;
          break;
        case WsItem::Kind::ReadError:
          log->warn("ASR WebSocket error: {}", item.data);
          streaming = false;
          break;
        case WsItem::Kind::End:
          log->info("ASR WebSocket stream ended");
          streaming = false;
          break;
        default:
          break;
      }
      continue;
    }
    co_await core->wait(kNoDeadline);
  }

  // Chunks still queued are not sent; the queue goes with the session.
  if (auto sent = co_await connection->send_text(asr_stop_request(trace_id)); !sent) {
    log->warn("Failed to send StopTranscription: {}", sent.error());
  } else {
    log->info("Sent StopTranscription");
  }

  // Phase 2: one deadline for the whole phase.
  const auto deadline = Clock::now() + timings.final_wait;
  for (bool waiting = true; waiting;) {
    if (Clock::now() >= deadline) {
      log->warn("ASR final results timed out");
      break;
    }
    auto item = co_await core->next_item(deadline);
    if (!item) {
      log->warn("ASR final timeout");
      break;
    }
    switch (item->kind) {
      case WsItem::Kind::Text:
        waiting = rules.on_final_text(item->data) == Step::Continue;
        break;
      case WsItem::Kind::ReadError:
        log->warn("ASR read error (final): {}", item->data);
        waiting = false;
        break;
      case WsItem::Kind::End:
        waiting = false;
        break;
      default:
        break;
    }
  }

  audio_rx.release();
  connection->drop();
  co_return rules.result(sent_chunk_count);
}

}  // namespace

void forward_pcm_to_asr(PcmReceiver pcm_rx, BoundedSender<PcmChunk> audio_tx) {
  // The recorder's stream ends (Disconnected) once it has dropped its sending end and everything
  // sent has been taken.
  for (auto chunk = pcm_rx.recv(); chunk.has_value(); chunk = pcm_rx.recv()) {
    if (chunk->empty()) {
      continue;
    }
    if (!audio_tx.send(std::move(*chunk))) {
      break;
    }
  }
  base::logger(base::kTargetTranscribe)->info("ASR PCM stream ended (recording stopped)");
  audio_tx.close();
}

void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done, const SessionTimings& timings) {
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.io.get_executor()));
  asio::co_spawn(strand,
                 asr_stream_task(strand, runtime.blocking, std::move(pcm_rx), std::move(token), std::move(language),
                                 std::move(on_final), std::move(on_interim), timings),
                 deliver_result(std::move(done)));
}

void run_asr_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                            std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                            ResultCallback done) {
  run_asr_stream_session(runtime, std::move(pcm_rx), std::move(token), std::move(language), std::move(on_final),
                         std::move(on_interim), std::move(done), SessionTimings{});
}

}  // namespace velloquent::transcribe
