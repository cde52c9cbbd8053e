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
// Largest cycle of output phases kept as precomputed kernels (16 kHz from 11025 Hz needs 640).
constexpr std::uint64_t kMaxPhases = 1024;
// How close phases / step must come to the ratio to count as the ratio.
constexpr double kRatioTolerance = 1e-12;

constexpr std::size_t kCacheLineBytes = 64;
constexpr std::size_t kCacheLineFloats = kCacheLineBytes / sizeof(float);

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

// Row index and weight of the next row for a fractional position in [0, 1).
struct RowMix {
  std::size_t row;
  double mix;
};
RowMix row_mix(double frac) {
  const double sub = frac * static_cast<double>(kSincOversampling);
  const auto row = std::min(static_cast<std::size_t>(sub), kSincOversampling - 1);
  return {row, sub - static_cast<double>(row)};
}

// phases / step == ratio with the smallest phases up to kMaxPhases, or {0, 0}.
std::pair<std::uint64_t, std::uint64_t> rational_form(double ratio) {
  for (std::uint64_t phases = 1; phases <= kMaxPhases; ++phases) {
    const double step = std::round(static_cast<double>(phases) / ratio);
    if (step >= 1.0 && std::abs(static_cast<double>(phases) / step - ratio) <= kRatioTolerance * ratio) {
      return {phases, static_cast<std::uint64_t>(step)};
    }
  }
  return {0, 0};
}

}  // namespace

struct SincResampler::Tables {
  // kTableRows rows of kSincLength taps, normalised.
  std::vector<float> rows;
  // One interpolated kernel per output phase (rational ratios only), starting on a cache line so
  // that the vector loads of a kernel never straddle two lines.
  std::vector<float> phase_storage;
  float* phase_kernels = nullptr;
};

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
  const double cutoff = sinc_cutoff_for_ratio(ratio);
  // Row r, tap k: the kernel at r / kSincOversampling + (kHalfLength - 1) - k frames from the output
  // position. Normalised so that a constant passes with unit gain at fractional position 0.
  std::vector<double> rows(kTableRows * kSincLength);
  double dc = 0.0;
  for (std::size_t r = 0; r < kTableRows; ++r) {
    const double frac = static_cast<double>(r) / static_cast<double>(kSincOversampling);
    for (std::size_t k = 0; k < kSincLength; ++k) {
      const double x = frac + static_cast<double>(kHalfLength - 1) - static_cast<double>(k);
      rows[r * kSincLength + k] = sinc_kernel(x, cutoff);
      if (r == 0) {
        dc += rows[k];
      }
    }
  }
  auto tables = std::make_shared<Tables>();
  tables->rows.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows[i] /= dc;
    tables->rows[i] = static_cast<float>(rows[i]);
  }
  SincResampler r(ratio, nullptr);
  const auto [phases, step] = rational_form(ratio);
  if (phases != 0) {
    tables->phase_storage.resize(phases * kSincLength + kCacheLineFloats);
    const auto address = reinterpret_cast<std::uintptr_t>(tables->phase_storage.data());
    const std::size_t skew = (kCacheLineBytes - address % kCacheLineBytes) % kCacheLineBytes;
    tables->phase_kernels = tables->phase_storage.data() + skew / sizeof(float);
    for (std::uint64_t p = 0; p < phases; ++p) {
      const auto [row, mix] = row_mix(static_cast<double>((p * step) % phases) / static_cast<double>(phases));
      for (std::size_t k = 0; k < kSincLength; ++k) {
        const double lo = rows[row * kSincLength + k];
        const double hi = rows[(row + 1) * kSincLength + k];
        tables->phase_kernels[p * kSincLength + k] = static_cast<float>(lo + mix * (hi - lo));
      }
    }
    r.phases_ = phases;
    r.step_ = step;
  }
  r.tables_ = std::move(tables);
  return r;
}

SincResampler::SincResampler(double ratio, std::shared_ptr<const Tables> tables)
    : ratio_(ratio),
      output_bound_(static_cast<std::size_t>(static_cast<double>(kResamplerBlockFrames) * ratio *
                                                 kMaxRelativeRatio +
                                             10.0)),
      tables_(std::move(tables)),
      buffer_(kSincLength + kResamplerBlockFrames, 0.0f) {}

std::span<const float> SincResampler::kernel_table() const { return tables_->rows; }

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
  const std::size_t produced = phases_ != 0 ? process_rational(output) : process_general(output);
  std::copy(buffer_.end() - kSincLength, buffer_.end(), buffer_.begin());
  ++blocks_done_;
  return produced;
}

// Output frame n sits at input position n / ratio - kHalfLength: its window ends on input frame
// floor(n / ratio), so it is computed in the block that holds that frame. The window starts at buffer_
// index floor(n / ratio) - consumed + 1.

std::size_t SincResampler::process_rational(std::span<float> output) {
  const std::uint64_t consumed = blocks_done_ * kResamplerBlockFrames;
  const std::uint64_t end = consumed + kResamplerBlockFrames;
  const float* kernels = tables_->phase_kernels;
  std::size_t produced = 0;
  // output_bound() always covers one block; the size check only guards the buffer.
  while (produced < output.size()) {
    const std::uint64_t numerator = next_output_ * step_;
    const std::uint64_t last = numerator / phases_;
    if (last >= end) {
      break;
    }
    const std::size_t first = static_cast<std::size_t>(last - consumed) + 1;
    const std::uint64_t phase = next_output_ % phases_;
    output[produced++] = sinc_dot(buffer_.data() + first, kernels + phase * kSincLength);
    ++next_output_;
  }
  return produced;
}

std::size_t SincResampler::process_general(std::span<float> output) {
  const std::uint64_t consumed = blocks_done_ * kResamplerBlockFrames;
  const std::uint64_t end = consumed + kResamplerBlockFrames;
  const float* rows = tables_->rows.data();
  std::size_t produced = 0;
  while (produced < output.size()) {
    const double position = static_cast<double>(next_output_) / ratio_;
    const double whole = std::floor(position);
    const auto last = static_cast<std::uint64_t>(whole);
    if (last >= end) {
      break;
    }
    const std::size_t first = static_cast<std::size_t>(last - consumed) + 1;
    const auto [row, mix] = row_mix(position - whole);
    float lo = 0.0f;
    float hi = 0.0f;
    sinc_dot_pair(buffer_.data() + first, rows + row * kSincLength, rows + (row + 1) * kSincLength, lo, hi);
    output[produced++] = lo + static_cast<float>(mix) * (hi - lo);
    ++next_output_;
  }
  return produced;
}

}  // namespace velloquent::audio
