#include "transcribe/polish_stream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/log.h"
#include "transcribe/endpoints.h"
#include "transcribe/polish_stream_rules.h"
#include "transcribe/requests.h"
#include "transcribe/session_support.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result> polish_stream_task(Strand strand, asio::thread_pool& pool, PcmReceiver pcm_rx,
                                           std::string token, std::optional<std::string> language,
                                           TextCallback on_final, TextCallback on_interim, SessionTimings timings) {
  auto log = base::logger(base::kTargetTranscribe);
  const std::string url = full_url(polish_ws_url(), token, language);
  log->info("Connecting to Polish WebSocket (streaming)...");
  auto opened = co_await WsConnection::open(strand, url);
  if (!opened) {
    co_return std::unexpected(Error::context("Failed to connect to Polish WebSocket", opened.error()));
  }
  std::unique_ptr<WsConnection> connection = std::move(*opened);
  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(*connection);

  if (auto sent = co_await connection->send_text(polish_session_create_request()); !sent) {
    co_return std::unexpected(Error::context("Failed to send session.create", sent.error()));
  }
  log->info("Sent session.create (streaming)");

  // Init wait: one item at most; the session never fails here.
  bool session_ready = false;
  if (auto first = co_await core->next_item(Clock::now() + timings.polish_init_wait); !first) {
    log->warn("Timeout waiting for session.created, proceeding anyway...");
  } else if (first->kind == WsItem::Kind::Text) {
    session_ready = polish_init_reply(first->data);
  } else {
    log->warn("Unexpected session init: {}", describe(*first));
  }
  if (!session_ready) {
    log->warn("Session not confirmed ready, but continuing to send audio");
  }

  auto [b64_tx, b64_rx] = make_bounded_channel<std::string>(POLISH_CHANNEL_CAPACITY);
  b64_rx.set_notify(core->remote_notifier());
  asio::post(pool, [pcm = std::move(pcm_rx), tx = std::move(b64_tx)]() mutable {
    forward_pcm_to_polish(std::move(pcm), std::move(tx));
  });
  std::uint64_t sent_chunk_count = 0;
  PolishStreamRules rules(std::move(on_final), std::move(on_interim));

  // Phase 1: audio first whenever a text is queued, then the connection's items.
  for (bool streaming = true; streaming;) {
    std::string audio;
    const TryReceive got = b64_rx.try_receive(audio);
    if (got == TryReceive::Value) {
      if (auto sent = co_await connection->send_text(polish_audio_append_request(audio)); !sent) {
        log->error("Failed to send audio.append: {}", sent.error());
        streaming = false;
      } else {
        ++sent_chunk_count;
      }
      continue;
    }
    if (got == TryReceive::Closed) {
      log->info("Recording ended (b64_rx closed), {} chunks sent", sent_chunk_count);
      break;
    }
    if (core->has_item()) {
      WsItem item = core->take_item();
      switch (item.kind) {
        case WsItem::Kind::Text:
          streaming = rules.on_stream_text(item.data) == Step::Continue;
          break;
        case WsItem::Kind::ReadError:
          log->warn("Polish WebSocket read error: {}", item.data);
          streaming = false;
          break;
        case WsItem::Kind::End:
          log->info("Polish WebSocket stream ended");
          streaming = false;
          break;
        default:  // ping (answered by the WebSocket layer), pong, binary, close
          break;
      }
      continue;
    }
    co_await core->wait(kNoDeadline);
  }

  // Drain what is queued now, without waiting for more.
  for (;;) {
    std::string audio;
    if (b64_rx.try_receive(audio) != TryReceive::Value) {
      break;
    }
    if (auto sent = co_await connection->send_text(polish_audio_append_request(audio)); !sent) {
      log->error("Failed to send audio.append (drain): {}", sent.error());
      break;
    }
    ++sent_chunk_count;
  }

  log->info("Sending audio.commit ({} total chunks sent)", sent_chunk_count);
  if (auto sent = co_await connection->send_text(polish_audio_commit_request()); !sent) {
    log->error("Failed to send audio.commit: {}", sent.error());
  } else {
    log->info("Sent audio.commit, waiting for final results...");
  }

  // Phase 2: one deadline for the whole phase.
  const auto deadline = Clock::now() + timings.polish_final_wait;
  for (bool waiting = true; waiting;) {
    if (Clock::now() >= deadline) {
      log->warn("Polish final results timed out after 30s");
      break;
    }
    auto item = co_await core->next_item(deadline);
    if (!item) {
      log->warn("Polish final results timed out after 30s");
      break;
    }
    switch (item->kind) {
      case WsItem::Kind::Text:
        waiting = rules.on_final_text(item->data) == Step::Continue;
        break;
      case WsItem::Kind::Close:
        log->warn("Polish WebSocket closed by server");
        waiting = false;
        break;
      case WsItem::Kind::ReadError:
        log->warn("Polish WebSocket read error (final): {}", item->data);
        waiting = false;
        break;
      case WsItem::Kind::End:
        log->warn("Polish WebSocket stream ended without session.completed");
        waiting = false;
        break;
      default:
        break;
    }
  }
  if (rules.completed()) {
    log->info("Polish session completed successfully");
  } else {
    log->warn("Polish session ended without completion signal");
  }

  b64_rx.release();
  connection->drop();
  co_return rules.result(sent_chunk_count);
}

}  // namespace

void forward_pcm_to_polish(PcmReceiver pcm_rx, BoundedSender<std::string> b64_tx) {
  // The recorder's stream ends (Disconnected) once it has dropped its sending end and everything
  // sent has been taken.
  for (auto chunk = pcm_rx.recv(); chunk.has_value(); chunk = pcm_rx.recv()) {
    if (chunk->empty()) {
      continue;
    }
    if (!b64_tx.send(base64_encode(*chunk))) {
      break;
    }
  }
  base::logger(base::kTargetTranscribe)->info("PCM stream ended (recording stopped)");
  b64_tx.close();
}

void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done, const SessionTimings& timings) {
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.io.get_executor()));
  asio::co_spawn(strand,
                 polish_stream_task(strand, runtime.blocking, std::move(pcm_rx), std::move(token),
                                    std::move(language), std::move(on_final), std::move(on_interim), timings),
                 deliver_result(std::move(done)));
}

void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done) {
  run_polish_stream_session(runtime, std::move(pcm_rx), std::move(token), std::move(language), std::move(on_final),
                            std::move(on_interim), std::move(done), SessionTimings{});
}

}  // namespace velloquent::transcribe
