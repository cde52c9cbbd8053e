// The two-tone sound cues that mark the start (rising) and end (falling) of a take: synthesised anew
// at the default output device's rate and played on a short-lived stream from a worker thread.
// Failures are only logged.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/audio_device.h"

namespace velloquent::audio {

inline constexpr float CUE_AMPLITUDE = 0.1f;
inline constexpr float CUE_TWO_PI = 6.2831855f;
inline constexpr float CUE_TONE_MS = 60.0f;
inline constexpr float CUE_GAP_MS = 20.0f;
inline constexpr float CUE_FADE_MS = 15.0f;
inline constexpr auto CUE_HOLD = std::chrono::milliseconds(340);
inline constexpr auto CUE_WAIT = std::chrono::seconds(2);
inline constexpr float START_CUE_FIRST = 523.0f;
inline constexpr float START_CUE_SECOND = 659.0f;

// Tone, gap and fade lengths in samples at a rate, computed in 32-bit float and truncated.
struct CueLengths {
  std::uint32_t tone;
  std::uint32_t gap;
  std::uint32_t fade;
};
CueLengths cue_lengths(std::uint32_t rate);

// Tone f1, a gap of silence, tone f2: mono floats at rate.
std::vector<float> cue_buffer(std::uint32_t rate, float f1, float f2);

// The cue as an output stream's data callback for sample type T: every channel of a frame gets the
// same cue sample, then silence once the cue has ended.
template <class T>
struct cue_output_callback {
  std::shared_ptr<const std::vector<float>> buffer;
  std::uint16_t channels;
  std::shared_ptr<std::atomic<std::uint32_t>> position;

  void operator()(std::span<T> out) const {
    const std::size_t step = channels == 0 ? 1 : channels;
    const auto length = static_cast<std::uint32_t>(buffer->size());
    for (std::size_t frame = 0; frame < out.size(); frame += step) {
      const std::uint32_t at = position->fetch_add(1);
      const float v = at < length ? (*buffer)[at] : 0.0f;
      T sample;
      if constexpr (std::is_same_v<T, std::int16_t>) {
        const float scaled = std::clamp(v * 32767.0f, -32768.0f, 32767.0f);
        sample = static_cast<std::int16_t>(std::trunc(scaled));
      } else {
        sample = v;
      }
      for (std::size_t c = frame; c < std::min(out.size(), frame + step); ++c) {
        out[c] = sample;
      }
    }
  }
};

// Plays f1 then f2 and waits for the worker at most CUE_WAIT; failures are logged as warnings.
void do_play_tones(std::shared_ptr<platform::AudioHost> host, float f1, float f2);

// The falling end-of-take cue, played in the background; returns at once.
void play_stop_sound(std::shared_ptr<platform::AudioHost> host);

}  // namespace velloquent::audio
