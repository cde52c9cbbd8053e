/*
 * Holds the loops the sessions share. read_until reads websocket items until a fixed deadline, and
 * read_while_replying until no text reply arrives within an idle wait; both go through read_items
 * and stop early when the handler ends the phase. send_paced cuts PCM into AUDIO_CHUNK_BYTES
 * slices and hands each to the caller's sender with a pause between them.
 */
#include "transcribe/session_scaffold.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "transcribe/session_timing.h"

namespace velloquent::transcribe {

namespace asio = boost::asio;

namespace {

// Reads items until the deadline, a silent wait or an end of phase. With an idle wait, each text
// reply moves the deadline to that long after it.
asio::awaitable<void> read_items(SessionCore& core, Clock::time_point deadline,
                                 std::optional<std::chrono::milliseconds> idle_wait, const DeadlineLogs& logs,
                                 ItemHandler on_item) {
  auto log = base::logger(base::kTargetTranscribe);
  for (;;) {
    // Checked before every wait, so a deadline that has already passed logs logs.passed, not
    // logs.timed_out.
    if (Clock::now() >= deadline) {
      log->warn(logs.passed);
      co_return;
    }
    auto item = co_await core.next_item(deadline);
    if (!item) {
      log->warn(logs.timed_out);
      co_return;
    }
    // Only text items extend the wait. With an 800 ms idle wait, a reply at t gives a new deadline
    // of t+800 ms.
    if (idle_wait && item->kind == WsItem::Kind::Text) {
      deadline = Clock::now() + *idle_wait;
    }
    // The handler runs after the deadline is moved, so a handler that takes time still gets the
    // full idle wait for the next item.
    if (on_item(*item) == Step::EndPhase) {
      co_return;
    }
  }
}

}  // namespace

asio::awaitable<void> read_until(SessionCore& core, Clock::time_point deadline, const DeadlineLogs& logs,
                                 ItemHandler on_item) {
  co_await read_items(core, deadline, std::nullopt, logs, std::move(on_item));
}

asio::awaitable<void> read_while_replying(SessionCore& core, std::chrono::milliseconds idle_wait,
                                          const DeadlineLogs& logs, ItemHandler on_item) {
  co_await read_items(core, Clock::now() + idle_wait, idle_wait, logs, std::move(on_item));
}

// Ceiling division: two and a half chunks of PCM make 3 slices. Zero bytes make 0 slices, and
// send_paced then sends nothing and succeeds.
std::size_t paced_slice_count(std::size_t pcm_bytes) { return (pcm_bytes + AUDIO_CHUNK_BYTES - 1) / AUDIO_CHUNK_BYTES; }

asio::awaitable<SendResult> send_paced(const Strand& strand, std::span<const std::uint8_t> pcm,
                                       std::chrono::milliseconds pacing, bool pause_after_last, SliceSender send_slice) {
  const std::size_t slices = paced_slice_count(pcm.size());
  for (std::size_t i = 0; i < slices; ++i) {
    const std::size_t begin = i * AUDIO_CHUNK_BYTES;
    const std::size_t size = std::min(AUDIO_CHUNK_BYTES, pcm.size() - begin);
    // The first failed send returns its result, and the remaining slices are not sent.
    if (auto sent = co_await send_slice(pcm.subspan(begin, size)); !sent) {
      co_return sent;
    }
    // The pause after the last slice happens only when the caller asks for it.
    if (pause_after_last || i + 1 < slices) {
      co_await pause(strand, pacing);
    }
  }
  co_return SendResult{};
}

}  // namespace velloquent::transcribe
