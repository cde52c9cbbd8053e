#include "audio/resampler.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/resampler_kernel.h"

namespace velloquent::audio {

namespace {

// Ratios outside this range make either a useless kernel or an absurd output buffer.
constexpr double kMinRatio = 1.0 / 256.0;
constexpr double kMaxRatio = 256.0;

constexpr std::size_t kHalfLength = kSincLength / 2;
constexpr std::size_t kTableRows = kSincOversampling + 1;

double blackman_harris(double z) {
  // z in [0, 1] across the window.
  constexpr double a0 = 0.35875;
  constexpr double a1 = 0.48829;
  constexpr double a2 = 0.14128;
  constexpr double a3 = 0.01168;
  constexpr double two_pi = 2.0 * std::numbers::pi;
  return a0 - a1 * std::cos(two_pi * z) + a2 * std::cos(2.0 * two_pi * z) - a3 * std::cos(3.0 * two_pi * z);
}

std::shared_ptr<const std::vector<float>> build_table(double ratio) {
  const double cutoff = sinc_cutoff_for_ratio(ratio);
  // Normalise so that a constant input passes with unit gain at fractional position 0.
  double dc = 0.0;
  for (std::size_t k = 0; k < kSincLength; ++k) {
    dc += sinc_kernel(static_cast<double>(kHalfLength - 1) - static_cast<double>(k), cutoff);
  }
  auto table = std::make_shared<std::vector<float>>(kTableRows * kSincLength);
  for (std::size_t r = 0; r < kTableRows; ++r) {
    const double frac = static_cast<double>(r) / static_cast<double>(kSincOversampling);
    for (std::size_t k = 0; k < kSincLength; ++k) {
      const double x = frac + static_cast<double>(kHalfLength - 1) - static_cast<double>(k);
      (*table)[r * kSincLength + k] = static_cast<float>(sinc_kernel(x, cutoff) / dc);
    }
  }
  return table;
}

}  // namespace

double sinc_cutoff_for_ratio(double ratio) { return kSincCutoff * std::min(1.0, ratio); }

double sinc_kernel(double x, double cutoff) {
  const double half = static_cast<double>(kHalfLength);
  if (std::abs(x) >= half) {
    return 0.0;
  }
  const double w = blackman_harris((x + half) / static_cast<double>(kSincLength));
  const double u = std::numbers::pi * cutoff * x;
  const double sinc = (u == 0.0) ? 1.0 : std::sin(u) / u;
  return cutoff * sinc * w * w;
}

std::expected<SincResampler, std::string> SincResampler::create(double ratio) {
  if (!std::isfinite(ratio) || ratio < kMinRatio || ratio > kMaxRatio) {
    return std::unexpected(fmt::format("Unsupported resampling ratio {}", ratio));
  }
  return SincResampler(ratio, build_table(ratio));
}

SincResampler::SincResampler(double ratio, std::shared_ptr<const std::vector<float>> table)
    : ratio_(ratio),
      output_bound_(static_cast<std::size_t>(static_cast<double>(kResamplerBlockFrames) * ratio *
                                                 kMaxRelativeRatio +
                                             10.0)),
      table_(std::move(table)),
      buffer_(kSincLength + kResamplerBlockFrames, 0.0f) {}

std::expected<std::size_t, std::string> SincResampler::process(std::span<const float> input,
                                                               std::span<float> output) {
  if (input.size() != kResamplerBlockFrames) {
    return std::unexpected(
        fmt::format("Expected {} input frames, got {}", kResamplerBlockFrames, input.size()));
  }
  if (output.size() < output_bound_) {
    return std::unexpected(
        fmt::format("Output buffer holds {} frames, needs {}", output.size(), output_bound_));
  }
  std::copy(input.begin(), input.end(), buffer_.begin() + kSincLength);

  // Output frame n sits at input position n / ratio - kHalfLength: the window for it ends on input
  // frame floor(n / ratio), so it can be computed in the block that holds that frame.
  const std::uint64_t consumed = blocks_done_ * kResamplerBlockFrames;
  const std::uint64_t end = consumed + kResamplerBlockFrames;
  const float* rows = table_->data();
  std::size_t produced = 0;
  for (;;) {
    const double position = static_cast<double>(next_output_) / ratio_;
    const double whole = std::floor(position);
    const auto last = static_cast<std::uint64_t>(whole);
    if (last >= end) {
      break;
    }
    if (produced >= output.size()) {
      // Cannot happen with output_bound(); refuse rather than write past the buffer.
      return std::unexpected(std::string("Output buffer too small for this block"));
    }
    // Window start in buffer_: input frame last - (kSincLength - 1).
    const std::size_t first = static_cast<std::size_t>(last - consumed) + 1;
    const double sub = (position - whole) * static_cast<double>(kSincOversampling);
    const auto row = std::min(static_cast<std::size_t>(sub), kSincOversampling - 1);
    const auto mix = static_cast<float>(sub - static_cast<double>(row));
    float lo = 0.0f;
    float hi = 0.0f;
    sinc_dot_pair(buffer_.data() + first, rows + row * kSincLength, rows + (row + 1) * kSincLength, lo,
                  hi);
    output[produced++] = lo + mix * (hi - lo);
    ++next_output_;
  }
  std::copy(buffer_.end() - kSincLength, buffer_.end(), buffer_.begin());
  ++blocks_done_;
  return produced;
}

}  // namespace velloquent::audio
