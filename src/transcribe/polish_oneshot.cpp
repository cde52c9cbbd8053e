/*
 * Runs one polishing session for a stored recording as a coroutine on its own strand. It converts
 * the WAV to 16 kHz PCM, connects, sends session.create and waits a fixed delay. It then sends the
 * audio as paced base64 append requests, commits, and reads replies until the service goes quiet
 * or the stream ends. PolishOneShotRules collects the texts and builds the result. The entry
 * points either spawn the task and hand its result to a callback, or return it as an awaitable;
 * the shorter overloads fill in default timings and the secure WebSocket connector.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.h"
#include "transcribe/awaitable.h"
#include "transcribe/endpoints.h"
#include "transcribe/oneshot.h"
#include "transcribe/pcm.h"
#include "transcribe/polish_oneshot_rules.h"
#include "transcribe/requests.h"
#include "transcribe/session_scaffold.h"
#include "transcribe/session_tasks.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

constexpr DeadlineLogs kReadLogs{.passed = "Polish results timed out after 30s",
                                 .timed_out = "Polish results timed out after 30s"};

asio::awaitable<Result> polish_oneshot_task(Strand strand, std::vector<std::uint8_t> wav,
                                            std::optional<std::string> language, std::string token,
                                            SessionTimings timings, Connector connect) {
  auto log = base::logger(base::kTargetTranscribe);
  // A conversion failure (bad header, no data chunk, zero rate, resampler error) ends the session
  // before any connection is made, and its text becomes a plain error.
  auto pcm = extract_and_resample_pcm(wav);
  if (!pcm) {
    co_return std::unexpected(Error::plain(pcm.error()));
  }
  log->info("PCM data ready for Polish: {} bytes (16kHz)", pcm->size());

  // The endpoint is built at this moment, so the region and host overrides in force now apply for
  // the whole session.
  const std::string url = full_url(polish_ws_url(), token, language);
  log->info("Connecting to Polish WebSocket (polish={})...", true);
  auto opened = co_await connect(strand, url, timings.connect_wait, timings.send_wait);
  if (!opened) {
    log->error("Polish WebSocket connect error: {}", clip_for_log(opened.error()));
    // The caller's text is only the fixed message; the connector's cause goes into the error's
    // cause and the log.
    co_return std::unexpected(Error::context("Failed to connect to Polish WebSocket", opened.error()));
  }
  // The connection is owned here for the rest of the task, so any early co_return below destroys
  // it, which drops it without a close frame.
  std::unique_ptr<Connection> connection = std::move(*opened);

  if (auto sent = co_await connection->send_text(polish_session_create_request()); !sent) {
    co_return std::unexpected(Error::context("Failed to send session.create", sent.error()));
  }
  log->info("Sent session.create");

  // No reply is awaited; whatever arrives waits in the connection until the reading below.
  co_await pause(strand, timings.polish_start_delay);

  // Each slice becomes its own base64 audio.append text, sent through the lambda, and the first
  // failure ends the session with its cause. The lambda captures the connection by reference,
  // which holds because send_paced is awaited here.
  if (auto sent = co_await send_paced(strand, *pcm, timings.chunk_pacing, /*pause_after_last=*/true,
                                      [&](std::span<const std::uint8_t> slice) {
                                        return connection->send_text(polish_audio_append_request(base64_encode(slice)));
                                      });
      !sent) {
    co_return std::unexpected(Error::context("Failed to send audio chunk", sent.error()));
  }
  log->info("All audio chunks sent to polish service");
  if (auto sent = co_await connection->send_text(polish_audio_commit_request()); !sent) {
    co_return std::unexpected(Error::context("Failed to send audio.commit", sent.error()));
  }
  log->info("Sent audio.commit");

  // A fresh SessionCore on the same strand hands the connection's items to the read loop one at a
  // time; attaching only after the commit leaves the earlier replies queued for it.
  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(*connection);
  PolishOneShotRules rules;

  // The read loop ends once the service has been silent for the read wait (from the commit, then
  // from its latest text reply); the result is then built from what arrived.
  co_await read_while_replying(*core, timings.polish_oneshot_read_wait, kReadLogs, [&](WsItem& item) {
    switch (item.kind) {
      case WsItem::Kind::Text:
        // The rules decide; an error or completion reply ends the reading, any other text keeps it
        // going.
        return rules.on_text(item.data);
      case WsItem::Kind::ReadError:
        log->warn("Polish WebSocket read error: {}", clip_for_log(item.data));
        // A read error ends only the reading, not the session: the result is still built from
        // whatever text had arrived.
        return Step::EndPhase;
      case WsItem::Kind::End:
        return Step::EndPhase;
      default:  // ping (answered by the WebSocket layer), pong, binary, close: read on
        return Step::Continue;
    }
  });
  // Dropping before result() ends the reader, so no item reaches the rules while the result is
  // built.
  connection->drop();
  co_return rules.result();
}

}  // namespace

void transcribe_with_polish(asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done,
                            const SessionTimings& timings, Connector connector) {
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.get_executor()));
  // Running the task on the strand keeps every connection call there, as Connection requires;
  // deliver_result passes the task's Result to done.
  asio::co_spawn(strand,
                 polish_oneshot_task(strand, std::move(wav), std::move(language), std::move(token), timings,
                                     std::move(connector)),
                 deliver_result(std::move(done)));
}

void transcribe_with_polish(asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done,
                            const SessionTimings& timings) {
  transcribe_with_polish(runtime, std::move(wav), std::move(language), std::move(token), std::move(done), timings,
                         wss_connector());
}

void transcribe_with_polish(asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done) {
  transcribe_with_polish(runtime, std::move(wav), std::move(language), std::move(token), std::move(done),
                         SessionTimings{});
}

// The same task, but awaited by the caller instead of reported through a callback.
asio::awaitable<Result> async_transcribe_with_polish(std::vector<std::uint8_t> wav, std::optional<std::string> language,
                                                     std::string token, SessionTimings timings, Connector connector) {
  return await_session(&polish_oneshot_task, std::move(wav), std::move(language), std::move(token), timings,
                       std::move(connector));
}

asio::awaitable<Result> async_transcribe_with_polish(std::vector<std::uint8_t> wav, std::optional<std::string> language,
                                                     std::string token) {
  return async_transcribe_with_polish(std::move(wav), std::move(language), std::move(token), SessionTimings{},
                                 wss_connector());
}

}  // namespace velloquent::transcribe
