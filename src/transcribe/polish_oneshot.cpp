#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/log.h"
#include "transcribe/awaitable.h"
#include "transcribe/endpoints.h"
#include "transcribe/oneshot.h"
#include "transcribe/pcm.h"
#include "transcribe/polish_oneshot_rules.h"
#include "transcribe/requests.h"
#include "transcribe/session_support.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

asio::awaitable<Result> polish_oneshot_task(Strand strand, std::vector<std::uint8_t> wav,
                                            std::optional<std::string> language, std::string token,
                                            SessionTimings timings) {
  auto log = base::logger(base::kTargetTranscribe);
  auto pcm = extract_and_resample_pcm(wav);
  if (!pcm) {
    co_return std::unexpected(Error::plain(pcm.error()));
  }
  log->info("PCM data ready for Polish: {} bytes (16kHz)", pcm->size());

  const std::string url = full_url(polish_ws_url(), token, language);
  log->info("Connecting to Polish WebSocket (polish={})...", true);
  auto opened = co_await WsConnection::open(strand, url);
  if (!opened) {
    co_return std::unexpected(Error::context("Failed to connect to Polish WebSocket", opened.error()));
  }
  std::unique_ptr<WsConnection> connection = std::move(*opened);

  if (auto sent = co_await connection->send_text(polish_session_create_request()); !sent) {
    co_return std::unexpected(Error::context("Failed to send session.create", sent.error()));
  }
  log->info("Sent session.create");

  // No reply is awaited; whatever arrives waits in the connection until the reading below.
  co_await pause(strand, timings.polish_start_delay);

  const std::size_t total = pcm->size();
  for (std::size_t begin = 0; begin < total; begin += AUDIO_CHUNK_BYTES) {
    const std::size_t size = std::min(AUDIO_CHUNK_BYTES, total - begin);
    const std::string audio = base64_encode(std::span(pcm->data() + begin, size));
    if (auto sent = co_await connection->send_text(polish_audio_append_request(audio)); !sent) {
      co_return std::unexpected(Error::context("Failed to send audio chunk", sent.error()));
    }
    co_await pause(strand, timings.chunk_pacing);
  }
  log->info("All audio chunks sent to polish service");
  if (auto sent = co_await connection->send_text(polish_audio_commit_request()); !sent) {
    co_return std::unexpected(Error::context("Failed to send audio.commit", sent.error()));
  }
  log->info("Sent audio.commit");

  auto core = std::make_shared<SessionCore>(strand);
  core->attach_reader(*connection);
  PolishOneShotRules rules;

  // The whole read loop ends at one deadline after the commit when the service stays silent; the
  // result is then built from what arrived.
  const auto deadline = Clock::now() + timings.polish_oneshot_read_wait;
  for (bool reading = true; reading;) {
    auto item = co_await core->next_item(deadline);
    if (!item) {
      log->warn("Polish results timed out after 30s");
      break;
    }
    switch (item->kind) {
      case WsItem::Kind::Text:
        reading = rules.on_text(item->data) == Step::Continue;
        break;
      case WsItem::Kind::ReadError:
        log->warn("Polish WebSocket read error: {}", item->data);
        reading = false;
        break;
      case WsItem::Kind::End:
        reading = false;
        break;
      default:  // ping (answered by the WebSocket layer), pong, binary, close: read on
        break;
    }
  }
  connection->drop();
  co_return rules.result();
}

}  // namespace

void transcribe_with_polish(asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done,
                            const SessionTimings& timings) {
  Strand strand = asio::make_strand(asio::any_io_executor(runtime.get_executor()));
  asio::co_spawn(strand, polish_oneshot_task(strand, std::move(wav), std::move(language), std::move(token), timings),
                 deliver_result(std::move(done)));
}

void transcribe_with_polish(asio::io_context& runtime, std::vector<std::uint8_t> wav,
                            std::optional<std::string> language, std::string token, ResultCallback done) {
  transcribe_with_polish(runtime, std::move(wav), std::move(language), std::move(token), std::move(done),
                         SessionTimings{});
}

asio::awaitable<Result> async_transcribe_with_polish(std::vector<std::uint8_t> wav,
                                                     std::optional<std::string> language, std::string token) {
  Strand strand = asio::make_strand(co_await asio::this_coro::executor);
  co_return co_await asio::co_spawn(
      strand, polish_oneshot_task(strand, std::move(wav), std::move(language), std::move(token), SessionTimings{}),
      asio::use_awaitable);
}

}  // namespace velloquent::transcribe
