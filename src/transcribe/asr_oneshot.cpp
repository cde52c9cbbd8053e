#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.h"
#include "transcribe/asr_oneshot_rules.h"
#include "transcribe/awaitable.h"
#include "transcribe/endpoints.h"
#include "transcribe/oneshot.h"
#include "transcribe/pcm.h"
#include "transcribe/requests.h"
#include "transcribe/session_support.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result> asr_oneshot_task(Strand strand, std::vector<std::uint8_t> wav,
                                         std::optional<std::string> language, std::string token,
                                         SessionTimings timings) {
  auto log = base::logger(base::kTargetTranscribe);
  auto pcm = extract_and_resample_pcm(wav);
  if (!pcm) {
    co_return std::unexpected(Error::plain(pcm.error()));
  }
  log->info("PCM data ready for ASR: {} bytes (16kHz)", pcm->size());

  const std::string url = full_url(asr_ws_url(language), token, language);
  log->info("Connecting to ASR WebSocket...");
  auto opened = co_await WsConnection::open(strand, url);
  if (!opened) {
    co_return std::unexpected(Error::context("Failed to connect to ASR WebSocket", opened.error()));
  }
  std::unique_ptr<WsConnection> connection = std::move(*opened);
  log->info("ASR WebSocket connected, status={}", connection->upgrade_status());

  const std::string trace_id = new_trace_id();
  const std::string start = asr_start_request(trace_id);
  log->info("Sending StartTranscription: {}", start);
  if (auto sent = co_await connection->send_text(start); !sent) {
    co_return std::unexpected(Error::context("Failed to send StartTranscription", sent.error()));
  }
  log->info("Sent StartTranscription");

  // Nothing is read until the stop has gone out; replies wait in the connection.
  co_await pause(strand, timings.asr_start_pause);

  const std::size_t total = pcm->size();
  const std::size_t frames = (total + AUDIO_CHUNK_BYTES - 1) / AUDIO_CHUNK_BYTES;
  log->info("Sending {} audio chunks ({} bytes total)...", frames, total);
  for (std::size_t i = 0; i < frames; ++i) {
    const std::size_t begin = i * AUDIO_CHUNK_BYTES;
    const std::size_t size = std::min(AUDIO_CHUNK_BYTES, total - begin);
    if (auto sent = co_await connection->send_binary(std::span(pcm->data() + begin, size)); !sent) {
      co_return std::unexpected(Error::context("Failed to send audio chunk", sent.error()));
    }
    if (i + 1 < frames) {
      co_await pause(strand, timings.chunk_pacing);
    }
  }
  log->info("All {} audio chunks sent", frames);
  if (auto sent = co_await connection->send_text(asr_stop_request(trace_id)); !sent) {
    co_return std::unexpected(Error::context("Failed to send StopTranscription", sent.error()));
  }
  log->info("Sent StopTranscription");

  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(*connection);
  AsrOneShotRules rules;

  // The first reply, within one deadline. A ping is a keep-alive, not a reply: it is logged and the
  // wait goes on.
  const auto first_deadline = Clock::now() + timings.first_reply_wait;
  bool read_on = false;
  for (bool waiting = true; waiting;) {
    auto item = co_await core->next_item(first_deadline);
    if (!item) {
      co_return std::unexpected(Error::plain(
          "ASR timeout: no response from server within 30 seconds after StopTranscription. Server may have "
          "silently rejected the audio data or the connection was dropped."));
    }
    waiting = false;
    switch (item->kind) {
      case WsItem::Kind::End:
        co_return std::unexpected(Error::plain("ASR WebSocket stream ended without any message"));
      case WsItem::Kind::ReadError:
        co_return std::unexpected(Error::plain(fmt::format("ASR WebSocket read error on first message: {}", item->data)));
      case WsItem::Kind::Close:
        co_return std::unexpected(Error::plain(fmt::format("ASR WebSocket closed immediately: {}", item->data)));
      case WsItem::Kind::Text:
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
        break;
    }
  }

  // The reading loop, without a time limit.
  for (std::uint64_t count = 1; read_on; ++count) {
    auto item = co_await core->next_item(kNoDeadline);
    if (!item) {
      continue;
    }
    switch (item->kind) {
      case WsItem::Kind::ReadError:
        co_return std::unexpected(Error::plain(fmt::format("WebSocket read error: {}", item->data)));
      case WsItem::Kind::End:
        read_on = false;
        break;
      case WsItem::Kind::Text: {
        auto step = rules.on_loop_text(count, item->data);
        if (!step) {
          co_return std::unexpected(step.error());
        }
        read_on = *step == Step::Continue;
        break;
      }
      case WsItem::Kind::Binary:
        log->info("ASR received binary message: {} bytes", item->data.size());
        break;
      case WsItem::Kind::Ping:
        break;  // answered by the WebSocket layer
      case WsItem::Kind::Pong:
        log->debug("ASR received Pong");
        break;
      case WsItem::Kind::Close:
        log->warn("ASR WebSocket closed: {}", item->data);
        read_on = false;
        break;
    }
  }
  connection->drop();
  co_return rules.result();
}

}  // namespace

void transcribe_with_asr(asio::io_context& runtime, std::vector<std::uint8_t> wav, std::optional<std::string> language,
                         std::string token, ResultCallback done, const SessionTimings& timings) {
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.get_executor()));
  asio::co_spawn(strand, asr_oneshot_task(strand, std::move(wav), std::move(language), std::move(token), timings),
                 deliver_result(std::move(done)));
}

void transcribe_with_asr(asio::io_context& runtime, std::vector<std::uint8_t> wav, std::optional<std::string> language,
                         std::string token, ResultCallback done) {
  transcribe_with_asr(runtime, std::move(wav), std::move(language), std::move(token), std::move(done),
                      SessionTimings{});
}

asio::awaitable<Result> async_transcribe_with_asr(std::vector<std::uint8_t> wav, std::optional<std::string> language,
                                                  std::string token) {
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, asr_oneshot_task(strand, std::move(wav), std::move(language), std::move(token), SessionTimings{}),
      asio::use_awaitable);
}

}  // namespace velloquent::transcribe
