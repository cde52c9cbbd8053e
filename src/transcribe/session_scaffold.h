// The transport and phase scaffolding the four sessions share (module-internal): the PCM pump over an
// encoder, the phase-one loop that takes queued audio before replies, the read loops that end at one
// deadline for the whole phase or after a silence of the service, and the paced sender of a stored
// recording. The log texts are passed in, so each session file states only its protocol.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/log.h"
#include "transcribe/bounded_channel.h"
#include "transcribe/connection.h"
#include "transcribe/log_text.h"
#include "transcribe/pcm_channel.h"
#include "transcribe/session_support.h"
#include "transcribe/step.h"
#include "transcribe/text.h"

namespace velloquent::transcribe {

// Moves every non-empty chunk from the recorder, passed through encode, into the session's bounded
// channel until either end goes away; then logs end_log at info and releases both ends. Blocking:
// runs on the blocking pool.
template <class T, class Encode>
void pump_pcm(PcmReceiver pcm_rx, BoundedSender<T> tx, Encode encode, std::string_view end_log) {
  // The recorder's stream ends (Disconnected) once it has dropped its sending end and everything
  // sent has been taken.
  for (auto chunk = pcm_rx.recv(); chunk.has_value(); chunk = pcm_rx.recv()) {
    if (chunk->empty()) {
      continue;
    }
    if (!tx.send(encode(std::move(*chunk)))) {
      break;
    }
  }
  base::logger(base::kTargetTranscribe)->info(end_log);
  tx.close();
}

// The log lines of phase one: "{}" stands for the cause, or for the count of chunks sent.
struct PhaseOneLogs {
  std::string_view send_failed;   // error, with the cause
  std::string_view audio_ended;   // info, with sent_chunk_count
  std::string_view read_error;    // warn, with the cause
  std::string_view stream_ended;  // info
};

using TextHandler = std::function<Step(std::string_view raw)>;
template <class T>
using AudioSender = std::function<boost::asio::awaitable<SendResult>(T& audio)>;

// Phase one: whenever audio is queued it is sent first; otherwise the next connection item is
// handled (text frames by on_text; pings are answered by the connection; pongs, binary and close
// frames are ignored). Ends when the audio ends, a send fails, on_text says so, a read error or the
// end of the stream. Chunks still queued then stay in audio_rx.
template <class T>
boost::asio::awaitable<void> phase_one(SessionCore& core, BoundedReceiver<T>& audio_rx, AudioSender<T> send_audio,
                                       TextHandler on_text, std::uint64_t& sent_chunk_count,
                                       const PhaseOneLogs& logs) {
  auto log = base::logger(base::kTargetTranscribe);
  for (;;) {
    T audio{};
    const TryReceive got = audio_rx.try_receive(audio);
    if (got == TryReceive::Value) {
      if (auto sent = co_await send_audio(audio); !sent) {
        log->error(fmt::runtime(logs.send_failed), clip_for_log(sent.error()));
        co_return;
      }
      ++sent_chunk_count;
      continue;
    }
    if (got == TryReceive::Closed) {
      log->info(fmt::runtime(logs.audio_ended), sent_chunk_count);
      co_return;
    }
    if (!core.has_item()) {
      co_await core.wait(kNoDeadline);
      continue;
    }
    WsItem item = core.take_item();
    switch (item.kind) {
      case WsItem::Kind::Text:
        if (on_text(item.data) == Step::EndPhase) {
          co_return;
        }
        break;
      case WsItem::Kind::ReadError:
        log->warn(fmt::runtime(logs.read_error), clip_for_log(item.data));
        co_return;
      case WsItem::Kind::End:
        log->info(logs.stream_ended);
        co_return;
      default:
        break;
    }
  }
}

// The warn lines of a read loop's deadline: the deadline had passed before a read, or a read waited
// until it.
struct DeadlineLogs {
  std::string_view passed;
  std::string_view timed_out;
};

using ItemHandler = std::function<Step(WsItem& item)>;

// Hands connection items to on_item until it says EndPhase or the deadline, which covers the whole
// loop (a peer that keeps sending cannot hold it either). After the end of the stream or a read error
// the connection only reports the end, so on_item must end the loop on those.
boost::asio::awaitable<void> read_until(SessionCore& core, Clock::time_point deadline, const DeadlineLogs& logs,
                                        ItemHandler on_item);

// Hands connection items to on_item until it says EndPhase or the service has been silent for
// idle_wait: every text frame starts the wait anew, while pings, pongs and other frames do not (a
// keep-alive is no reply), so a slow service is read to its end and a silent one still ends the loop.
boost::asio::awaitable<void> read_while_replying(SessionCore& core, std::chrono::milliseconds idle_wait,
                                                 const DeadlineLogs& logs, ItemHandler on_item);

using SliceSender = std::function<boost::asio::awaitable<SendResult>(std::span<const std::uint8_t> slice)>;

// Sends pcm in order as slices of AUDIO_CHUNK_BYTES (the last one shorter), pausing `pacing` after
// every slice, or after every slice but the last. Stops at the first failed send and returns its
// cause.
boost::asio::awaitable<SendResult> send_paced(const Strand& strand, std::span<const std::uint8_t> pcm,
                                              std::chrono::milliseconds pacing, bool pause_after_last,
                                              SliceSender send_slice);

// The number of slices send_paced cuts pcm_bytes into.
std::size_t paced_slice_count(std::size_t pcm_bytes);

}  // namespace velloquent::transcribe
