// What happens to the samples of a take: the device callback's conversion to mono floats, the
// capture thread's drain into the whole-take buffer with "audio-level" events, and the resampling of
// 1024-sample blocks into 16 kHz 16-bit little-endian PCM messages for a streaming session.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/channel.h"
#include "audio/event_sink.h"
#include "audio/resampler.h"

namespace velloquent::audio {

inline constexpr std::uint32_t TARGET_RATE = 16000;
inline constexpr std::size_t BLOCK_FRAMES = kResamplerBlockFrames;
inline constexpr std::size_t LEVEL_WINDOW = 512;
// Room pending_samples starts with.
inline constexpr std::size_t PENDING_CAPACITY = 2048;

inline constexpr const char* kAudioLevelEvent = "audio-level";

// Mono 32-bit float samples of one device callback.
using CaptureChunk = std::vector<float>;
// 16 kHz mono 16-bit little-endian PCM; may be empty.
using PcmMessage = std::vector<std::uint8_t>;
using PcmSender = Sender<PcmMessage>;
using PcmReceiver = Receiver<PcmMessage>;

// One device sample as a 32-bit float.
inline float capture_sample_to_f32(float x) { return x; }
inline float capture_sample_to_f32(std::int32_t x) { return static_cast<float>(x) * 0x1p-31f; }
inline float capture_sample_to_f32(std::int16_t x) { return static_cast<float>(x) * 0x1p-15f; }
inline float capture_sample_to_f32(std::uint16_t x) {
  return static_cast<float>(static_cast<std::int32_t>(x) - 32768) * 0x1p-15f;
}

// The input stream's data callback for sample type T: converts, mixes to mono and queues one chunk per
// call. Never blocks and never takes a recorder lock.
template <class T>
struct capture_callback {
  std::shared_ptr<Sender<CaptureChunk>> tx;
  std::uint16_t channels;

  void operator()(std::span<const T> data) const {
    CaptureChunk chunk;
    if (channels <= 1) {
      chunk.resize(data.size());
      for (std::size_t i = 0; i < data.size(); ++i) {
        chunk[i] = capture_sample_to_f32(data[i]);
      }
    } else {
      const std::size_t frames = data.size() / channels;
      chunk.resize(frames);
      for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
          sum += capture_sample_to_f32(data[f * channels + c]);
        }
        chunk[f] = sum / static_cast<float>(channels);
      }
    }
    tx->send(std::move(chunk));  // the capture thread may be gone; then the chunk is dropped
  }
};

// The "audio-level" payload: the shortest decimal that reads back as the same float.
std::string level_payload(float level);

// The level of the last min(512, L) samples of take_samples: root mean square, at most 1.0.
float level_of_tail(std::span<const float> take_samples);

// Empties the capture channel without waiting: each chunk joins take_samples (and pending_samples when
// a sink exists); every time the running total reaches or passes a multiple of 512 within a chunk,
// one "audio-level" event.
void drain_captured_audio(const std::optional<PcmSender>& sink, Receiver<CaptureChunk>& capture_rx,
                          std::vector<float>& take_samples, std::vector<float>& pending_samples,
                          EventSink& events);

// Resamples the whole 1024-sample blocks of pending_samples (with flush: everything, the last block
// padded with zeros) and sends their PCM as one message on the sink. Without a sink it only empties
// pending_samples.
void stream_resampled_chunks(SincResampler& resampler, std::size_t output_bound,
                             std::vector<float>& pending_samples, std::optional<PcmSender>& sink, bool flush);

// The streaming 16-bit conversion: clamp to -1..1, scale by 32767, round half away from zero.
inline std::int16_t pcm16_sample(float x) {
  if (std::isnan(x)) return 0;
  const float clamped = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  return static_cast<std::int16_t>(std::round(clamped * 32767.0f));
}

}  // namespace velloquent::audio
