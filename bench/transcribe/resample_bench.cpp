// extract_and_resample_pcm on a 60 s 48 kHz recording against libsoxr converting the same 16-bit
// samples to 16 kHz 16-bit in one call (its high-quality setting), in the same run. Prints the
// best of several runs of each and their ratio.
#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <vector>

#include "base/log.h"
#include "transcribe/pcm.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint32_t kRate = 48000;
constexpr double kSeconds = 60.0;
constexpr int kRuns = 5;

// Lays out a 44-byte WAV header for mono 16-bit PCM at kRate, followed by the samples, so the WAV
// input holds exactly the samples libsoxr is given.
std::vector<std::uint8_t> wav_of(const std::vector<std::int16_t>& samples) {
  const std::uint32_t data = static_cast<std::uint32_t>(samples.size() * 2);
  std::vector<std::uint8_t> out(44 + data, 0);
  // Writes the low n bytes of v little-endian; for example, v = 0x12345678 with n = 4 gives 78 56
  // 34 12.
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  auto tag = [&](std::size_t at, const char* t) {
    for (std::size_t i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(t[i]);
  };
  tag(0, "RIFF");
  // The RIFF size excludes the 8 bytes of the tag and this field: 36 header bytes plus the data.
  put(4, 36 + data, 4);
  tag(8, "WAVE");
  tag(12, "fmt ");
  put(16, 16, 4);
  put(20, 1, 2);
  put(22, 1, 2);
  put(24, kRate, 4);
  // Byte rate is 48000 samples per second times 2 bytes per mono sample, which is 96000.
  put(28, kRate * 2, 4);
  put(32, 2, 2);
  put(34, 16, 2);
  tag(36, "data");
  put(40, data, 4);
  // The uint16 cast keeps the two's-complement bits, so -1 is written as FF FF.
  for (std::size_t i = 0; i < samples.size(); ++i) put(44 + 2 * i, static_cast<std::uint16_t>(samples[i]), 2);
  return out;
}

}  // namespace

int main() {
  velloquent::base::set_log_stdout(false);
  // 48000 × 60 gives 2,880,000 samples.
  std::vector<std::int16_t> samples(static_cast<std::size_t>(kRate * kSeconds));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double t = static_cast<double>(i) / kRate;
    // The peaks add to at most 12000, within int16, and the 3100 Hz tone stays under the 8 kHz
    // limit of the 16 kHz output.
    samples[i] = static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 220 * t) +
                                           4000 * std::sin(2 * std::numbers::pi * 3100 * t));
  }
  const auto wav = wav_of(samples);

  // Starting at 1e30 lets the first run set the minimum, so the best of kRuns is kept.
  double ours = 1e30;
  std::size_t ours_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    auto out = velloquent::transcribe::extract_and_resample_pcm(wav);
    ours = std::min(ours, std::chrono::duration<double>(Clock::now() - start).count());
    if (!out) {
      fmt::print(stderr, "extract_and_resample_pcm failed: {}\n", out.error());
      return 1;
    }
    ours_bytes = out->size();
  }

  double soxr = 1e30;
  std::size_t soxr_frames = 0;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // Downsampling by 3 gives 960,000 samples, plus 1024 of slack.
  std::vector<std::int16_t> out(samples.size() / 3 + 1024);
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    std::size_t done = 0;
    const soxr_error_t err = soxr_oneshot(kRate, 16000, 1, samples.data(), samples.size(), nullptr, out.data(),
                                          out.size(), &done, &io, &quality, nullptr);
    soxr = std::min(soxr, std::chrono::duration<double>(Clock::now() - start).count());
    if (err != nullptr) {
      fmt::print(stderr, "soxr failed: {}\n", err);
      return 1;
    }
    soxr_frames = done;
  }

  fmt::print("extract_and_resample_pcm, {:.0f} s at {} Hz to 16 kHz (best of {})\n", kSeconds, kRate, kRuns);
  fmt::print("  ours   : {:8.2f} ms  ({} output bytes)\n", ours * 1e3, ours_bytes);
  // Multiplying by 2 turns mono 16-bit frames into bytes, comparable with ours_bytes.
  fmt::print("  libsoxr: {:8.2f} ms  ({} output bytes, HQ)\n", soxr * 1e3, soxr_frames * 2);
  fmt::print("  ratio ours/libsoxr: {:.2f}  ({:.0f}x real time)\n", ours / soxr, kSeconds / ours);
  return 0;
}
