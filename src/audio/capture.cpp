/*
 * Moves captured chunks into the take's samples, emitting an audio-level event about once per
 * LEVEL_WINDOW samples. When a sink exists, it also queues the chunks in pending_samples.
 * stream_resampled_chunks consumes whole BLOCK_FRAMES blocks from the front of that buffer,
 * resamples them and sends them as little-endian 16-bit PCM. It leaves the remainder for the next
 * call.
 */
#include "audio/capture.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"

namespace velloquent::audio {

std::string level_payload(float level) { return fmt::format("{}", level); }

float level_of_tail(std::span<const float> take_samples) {
  const std::size_t n = std::min(LEVEL_WINDOW, take_samples.size());
  if (n == 0) return 0.0f;
  float sum = 0.0f;
  for (const float x : take_samples.last(n)) {
    sum += x * x;
  }
  // fmin also turns a NaN reading (from a NaN sample) into 1.0, so the payload stays a number.
  return std::fmin(std::sqrt(sum / static_cast<float>(n)), 1.0f);
}

void drain_captured_audio(const std::optional<PcmSender>& sink, Receiver<CaptureChunk>& capture_rx,
                          std::vector<float>& take_samples, std::vector<float>& pending_samples,
                          EventSink& events) {
  for (;;) {
    auto chunk = capture_rx.try_recv();
    if (!chunk) return;
    const std::size_t c = chunk->size();
    take_samples.insert(take_samples.end(), chunk->begin(), chunk->end());
    const std::size_t total = take_samples.size();
    // This holds when the chunk crossed a multiple of the window. With a window of 1600, total
    // 3300 and c 200, 3300 % 1600 = 100 < 200, so one event is emitted.
    if (total % LEVEL_WINDOW < c) {
      events.emit(kAudioLevelEvent, level_payload(level_of_tail(take_samples)));
    }
    if (sink && c > 0) {
      pending_samples.insert(pending_samples.end(), chunk->begin(), chunk->end());
    }
  }
}

void stream_resampled_chunks(SincResampler& resampler, std::size_t output_bound,
                             std::vector<float>& pending_samples, std::optional<PcmSender>& sink, bool flush) {
  // With no sink nothing is sent, so the queue is dropped rather than kept.
  if (!sink) {
    pending_samples.clear();
    return;
  }
  const std::size_t len = pending_samples.size();
  // Without flush only whole blocks go out. With flush the partial tail is zero-padded, because
  // input is refilled with zeros each round. With 2500 pending and blocks of 1024, that gives 2
  // blocks and 2048 consumed, or 3 blocks and 2500 consumed on flush.
  const std::size_t blocks = flush ? (len + BLOCK_FRAMES - 1) / BLOCK_FRAMES : len / BLOCK_FRAMES;
  const std::size_t consumed = flush ? len : blocks * BLOCK_FRAMES;
  if (!flush && blocks == 0) return;

  std::vector<float> out;
  std::vector<float> input(BLOCK_FRAMES);
  std::vector<float> buffer(output_bound);
  for (std::size_t i = 0; i < blocks; ++i) {
    std::fill(input.begin(), input.end(), 0.0f);
    const std::size_t from = BLOCK_FRAMES * i;
    const std::size_t to = std::min(BLOCK_FRAMES * (i + 1), consumed);
    std::copy(pending_samples.begin() + static_cast<std::ptrdiff_t>(from),
              pending_samples.begin() + static_cast<std::ptrdiff_t>(to), input.begin());
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    const auto produced = resampler.process(input, buffer);
    if (!produced) {
      base::logger(base::kTargetRecorder)->error("Resampling failed: {}", produced.error());
      continue;
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*produced));
  }

  PcmMessage bytes;
  bytes.reserve(2 * out.size());
  for (const float x : out) {
    const auto v = static_cast<std::uint16_t>(pcm16_sample(x));
    bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  sink->send(std::move(bytes));  // the session may be gone; then the bytes are dropped
  pending_samples.erase(pending_samples.begin(), pending_samples.begin() + static_cast<std::ptrdiff_t>(consumed));
}

}  // namespace velloquent::audio
