#include "audio/resampler_kernel.h"

#include <cstddef>

#include "audio/resampler.h"

namespace velloquent::audio {

namespace {
// Independent partial sums: wide enough for two 256-bit registers per row, so the additions of
// consecutive steps do not wait on each other.
constexpr std::size_t kLanes = 16;
static_assert(kSincLength % kLanes == 0);
}  // namespace

// Built for the baseline and for x86-64-v3 (AVX2 + FMA); the loader picks the best one the CPU runs.
__attribute__((target_clones("arch=x86-64-v3", "default"))) void sinc_dot_pair(
    const float* __restrict x, const float* __restrict a, const float* __restrict b, float& lo, float& hi) {
  float sa[kLanes] = {};
  float sb[kLanes] = {};
  for (std::size_t k = 0; k < kSincLength; k += kLanes) {
    for (std::size_t l = 0; l < kLanes; ++l) {
      sa[l] += x[k + l] * a[k + l];
      sb[l] += x[k + l] * b[k + l];
    }
  }
  for (std::size_t width = kLanes / 2; width > 0; width /= 2) {
    for (std::size_t l = 0; l < width; ++l) {
      sa[l] += sa[l + width];
      sb[l] += sb[l + width];
    }
  }
  lo = sa[0];
  hi = sb[0];
}

}  // namespace velloquent::audio
