/*
 * Runs a streaming polishing session. It connects, attaches a reader, sends session.create and
 * waits briefly for a confirmation. Then a pool thread turns the recorder's PCM chunks into base64
 * strings on a bounded channel, while the strand sends them as audio.append and handles replies.
 * When the recording stops, the queued audio is drained, audio.commit is sent, and final replies
 * are read until an end reply or the final wait passes. PolishStreamRules passes texts to on_final
 * and on_interim and builds the result; the shorter overloads fill in default timings and the
 * connector.
 */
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
#include "transcribe/session_scaffold.h"
#include "transcribe/session_tasks.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

constexpr PhaseOneLogs kPhaseOneLogs{
    .send_failed = "Failed to send audio.append: {}",
    .audio_ended = "Recording ended (b64_rx closed), {} chunks sent",
    .read_error = "Polish WebSocket read error: {}",
    .stream_ended = "Polish WebSocket stream ended",
};
constexpr DeadlineLogs kFinalLogs{.passed = "Polish final results timed out after 30s",
                                  .timed_out = "Polish final results timed out after 30s"};

asio::awaitable<Result> polish_stream_task(Strand strand, asio::thread_pool& pool, PcmReceiver pcm_rx,
                                           std::string token, std::optional<std::string> language,
                                           TextCallback on_final, TextCallback on_interim, SessionTimings timings,
                                           Connector connect) {
  auto log = base::logger(base::kTargetTranscribe);
  // The endpoint comes from the current settings at connect time.
  const std::string url = full_url(polish_ws_url(), token, language);
  log->info("Connecting to Polish WebSocket (streaming)...");
  auto opened = co_await connect(strand, url, timings.connect_wait, timings.send_wait);
  if (!opened) {
    log->error("Polish WebSocket (streaming) connect error: {}", clip_for_log(opened.error()));
    co_return std::unexpected(Error::context("Failed to connect to Polish WebSocket", opened.error()));
  }
  std::unique_ptr<Connection> connection = std::move(*opened);
  auto core = std::make_shared<SessionCore>(strand);
  // The reader is attached before session.create, so the reply to it comes through next_item
  // below.
  core->attach_reader(*connection);

  if (auto sent = co_await connection->send_text(polish_session_create_request()); !sent) {
    co_return std::unexpected(Error::context("Failed to send session.create", sent.error()));
  }
  log->info("Sent session.create (streaming)");

  // Init wait: one item at most; the session never fails here.
  bool session_ready = false;
  // At most polish_init_wait for one item. A timeout, a non-text item or a reply that
  // polish_init_reply rejects is only logged, and audio is sent regardless.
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

  // The capacity bounds how many encoded chunks can wait for the network; the receiving end
  // reports to the core's remote notifier, which phase_one waits through.
  auto [b64_tx, b64_rx] = make_bounded_channel<std::string>(POLISH_CHANNEL_CAPACITY);
  b64_rx.set_notify(core->remote_notifier());
  // Both ends move into the pool task, leaving the strand with only b64_rx. The conversion runs
  // off the strand, on the blocking pool.
  asio::post(pool, [pcm = std::move(pcm_rx), tx = std::move(b64_tx)]() mutable {
    forward_pcm_to_polish(std::move(pcm), std::move(tx));
  });
  std::uint64_t sent_chunk_count = 0;
  PolishStreamRules rules(std::move(on_final), std::move(on_interim));
  // Captures the connection by reference; it is used both inside phase_one and in the drain below,
  // and both are awaited before the connection is dropped.
  auto send_append = [&](std::string& audio) { return connection->send_text(polish_audio_append_request(audio)); };

  // Sends queued audio and passes stream texts to the rules until the audio ends or reading stops,
  // counting each chunk sent.
  co_await phase_one<std::string>(
      *core, b64_rx, send_append, [&](std::string_view raw) { return rules.on_stream_text(raw); }, sent_chunk_count,
      kPhaseOneLogs);

  // Drain what is queued now, without waiting for more.
  for (std::string audio; b64_rx.try_receive(audio) == TryReceive::Value;) {
    if (auto sent = co_await send_append(audio); !sent) {
      log->error("Failed to send audio.append (drain): {}", clip_for_log(sent.error()));
      break;
    }
    ++sent_chunk_count;
  }

  log->info("Sending audio.commit ({} total chunks sent)", sent_chunk_count);
  // A failed commit is only logged; the final read still runs and the result still comes from the
  // rules.
  if (auto sent = co_await connection->send_text(polish_audio_commit_request()); !sent) {
    log->error("Failed to send audio.commit: {}", clip_for_log(sent.error()));
  } else {
    log->info("Sent audio.commit, waiting for final results...");
  }

  // The deadline is absolute from here. A close, a read error or the end of the stream stops the
  // reading, while pings, pongs and binary items are skipped.
  co_await read_until(*core, Clock::now() + timings.polish_final_wait, kFinalLogs, [&](WsItem& item) {
    switch (item.kind) {
      case WsItem::Kind::Text:
        return rules.on_final_text(item.data);
      case WsItem::Kind::Close:
        log->warn("Polish WebSocket closed by server");
        return Step::EndPhase;
      case WsItem::Kind::ReadError:
        log->warn("Polish WebSocket read error (final): {}", clip_for_log(item.data));
        return Step::EndPhase;
      case WsItem::Kind::End:
        log->warn("Polish WebSocket stream ended without session.completed");
        return Step::EndPhase;
      default:
        return Step::Continue;
    }
  });
  if (rules.completed()) {
    log->info("Polish session completed successfully");
  } else {
    log->warn("Polish session ended without completion signal");
  }

  // b64_rx is released before the connection is dropped and the result is built.
  b64_rx.release();
  connection->drop();
  // The chunk count goes to the rules along with the texts they gathered.
  co_return rules.result(sent_chunk_count);
}

}  // namespace

// Each recorder chunk becomes one base64 string, so each gives exactly one audio.append.
void forward_pcm_to_polish(PcmReceiver pcm_rx, BoundedSender<std::string> b64_tx) {
  pump_pcm(std::move(pcm_rx), std::move(b64_tx), [](const PcmChunk& chunk) { return base64_encode(chunk); },
           "PCM stream ended (recording stopped)");
}

void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done, const SessionTimings& timings, Connector connector) {
  // A new strand per session keeps this session's connection calls and callbacks in order, apart
  // from other sessions on the same io_context.
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.io.get_executor()));
  asio::co_spawn(strand,
                 polish_stream_task(strand, runtime.blocking, std::move(pcm_rx), std::move(token),
                                    std::move(language), std::move(on_final), std::move(on_interim), timings,
                                    std::move(connector)),
                 deliver_result(std::move(done)));
}

void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done, const SessionTimings& timings) {
  run_polish_stream_session(runtime, std::move(pcm_rx), std::move(token), std::move(language), std::move(on_final),
                            std::move(on_interim), std::move(done), timings, wss_connector());
}

void run_polish_stream_session(SessionRuntime runtime, PcmReceiver pcm_rx, std::string token,
                               std::optional<std::string> language, TextCallback on_final, TextCallback on_interim,
                               ResultCallback done) {
  run_polish_stream_session(runtime, std::move(pcm_rx), std::move(token), std::move(language), std::move(on_final),
                            std::move(on_interim), std::move(done), SessionTimings{});
}

}  // namespace velloquent::transcribe
