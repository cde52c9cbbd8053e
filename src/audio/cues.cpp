/*
 * Builds and plays the two-tone cue. do_play_tones hands the work to a detached worker and waits
 * on a channel at most CUE_WAIT for its outcome. The worker opens the default output device,
 * synthesises the cue at that device's rate, plays it through cue_output_callback for CUE_HOLD and
 * then drops the stream. Every failed outcome, exception or timeout ends as one logged warning.
 */
#include "audio/cues.h"

#include <expected>
#include <string>
#include <thread>

#include "audio/channel.h"
#include "base/log.h"

namespace velloquent::audio {

namespace {

using CueOutcome = std::expected<void, std::string>;

auto log() { return base::logger(base::kTargetSound); }

// Truncates toward zero in float: at 48000 Hz, 60 ms gives 2880 samples, 20 ms gives 960 and 15 ms
// gives 720.
std::uint32_t cue_samples(float ms, float rate) { return static_cast<std::uint32_t>(ms * rate / 1000.0f); }

void append_tone(std::vector<float>& out, float rate, float freq, const CueLengths& len) {
  const auto tone = static_cast<float>(len.tone);
  const auto fade = static_cast<float>(len.fade);
  for (std::uint32_t j = 0; j < len.tone; ++j) {
    const auto jf = static_cast<float>(j);
    // The phase comes from the sample's time j/rate. With 48 kHz lengths, samples 0..719 ramp up
    // from 0 and samples 2161..2879 ramp down, the last one scaled by 1/720.
    float s = std::sin((jf / rate) * freq * CUE_TWO_PI) * CUE_AMPLITUDE;
    if (j < len.fade) {
      s *= jf / fade;
    } else if (j > len.tone - len.fade) {
      s *= (tone - jf) / fade;
    }
    out.push_back(s);
  }
}

template <class T>
std::expected<std::unique_ptr<platform::AudioStream>, std::string> build_stream(
    platform::AudioDevice& device, const platform::StreamConfig& config,
    std::shared_ptr<const std::vector<float>> buffer) {
  return device.build_output_stream(
      config,
      platform::OutputDataCallback<T>(cue_output_callback<T>{
          std::move(buffer), config.channels, std::make_shared<std::atomic<std::uint32_t>>(0)}),
      [](const std::string& error) { log()->error("Audio output error: {}", error); });
}

CueOutcome play_tones_worker(platform::AudioHost& host, float f1, float f2) {
  auto device = host.default_output_device();
  if (!device) {
    return std::unexpected(std::string("No audio output device"));
  }
  const auto config = device->default_output_config();
  if (!config) {
    return std::unexpected(config.error());
  }
  auto buffer = std::make_shared<const std::vector<float>>(cue_buffer(config->sample_rate, f1, f2));
  // An I16 device gets 16-bit samples; every other format is fed floats.
  auto built = config->format == platform::SampleFormat::I16
                   ? build_stream<std::int16_t>(*device, *config, std::move(buffer))
                   : build_stream<float>(*device, *config, std::move(buffer));
  if (!built) {
    return std::unexpected(built.error());
  }
  auto stream = std::move(*built);
  if (auto played = stream->play(); !played) {
    return std::unexpected(played.error());
  }
  // Tone, gap and tone last about 140 ms at any rate, so holding for 340 ms lets the cue play out
  // before the stream is dropped.
  std::this_thread::sleep_for(CUE_HOLD);
  stream.reset();
  return {};
}

}  // namespace

CueLengths cue_lengths(std::uint32_t rate) {
  const auto sr = static_cast<float>(rate);
  return {cue_samples(CUE_TONE_MS, sr), cue_samples(CUE_GAP_MS, sr), cue_samples(CUE_FADE_MS, sr)};
}

std::vector<float> cue_buffer(std::uint32_t rate, float f1, float f2) {
  const CueLengths len = cue_lengths(rate);
  const auto sr = static_cast<float>(rate);
  std::vector<float> out;
  out.reserve(2 * static_cast<std::size_t>(len.tone) + len.gap);
  append_tone(out, sr, f1, len);
  out.insert(out.end(), len.gap, 0.0f);
  append_tone(out, sr, f2, len);
  return out;
}

void do_play_tones(std::shared_ptr<platform::AudioHost> host, float f1, float f2) {
  auto [tx, rx] = make_channel<CueOutcome>();
  // The worker owns its own host pointer and sender, so it can outlive this call. A thrown
  // exception becomes an error outcome instead of escaping the thread.
  std::thread([host = std::move(host), f1, f2, tx = std::move(tx)]() mutable {
    CueOutcome outcome;
    try {
      outcome = play_tones_worker(*host, f1, f2);
    } catch (const std::exception& e) {
      outcome = std::unexpected(std::string(e.what()));
    }
    tx.send(std::move(outcome));  // a late result finds nobody waiting
  }).detach();
  // A timeout yields RecvError::Empty and is logged as timed out. The worker always sends before
  // its sender closes, so any other outcome carries its result.
  auto outcome = rx.recv_for(CUE_WAIT);
  if (!outcome) {
    log()->warn("Sound failed: {}", "Sound playback timed out");
  } else if (!*outcome) {
    log()->warn("Sound failed: {}", outcome->error());
  }
}

void play_stop_sound(std::shared_ptr<platform::AudioHost> host) {
  // Runs on its own thread so the caller never waits up to CUE_WAIT; the tones are the start cue's
  // frequencies in reverse order.
  std::thread([host = std::move(host)]() mutable { do_play_tones(std::move(host), 659.0f, 523.0f); }).detach();
}

}  // namespace velloquent::audio
