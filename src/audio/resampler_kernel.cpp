#include "audio/resampler_kernel.h"

#include <cstddef>
#include <cstring>

#include "audio/resampler.h"

namespace velloquent::audio {

namespace {

// Eight floats: one AVX register, or two SSE registers on the baseline build.
typedef float Vec8 __attribute__((vector_size(32)));
constexpr std::size_t kWidth = 8;
// Independent sums per row, so consecutive multiply-adds do not wait on each other.
constexpr std::size_t kChains = 4;
constexpr std::size_t kStep = kWidth * kChains;
static_assert(kSincLength % kStep == 0);

inline Vec8 load(const float* p) {
  Vec8 v;
  std::memcpy(&v, p, sizeof v);  // unaligned load
  return v;
}

inline float horizontal_sum(Vec8 v) {
  float s = 0.0f;
  for (std::size_t i = 0; i < kWidth; ++i) {
    s += v[i];
  }
  return s;
}

}  // namespace

// On x86-64 each kernel is built for the baseline and for x86-64-v3 (AVX2 + FMA); the loader picks the
// one the CPU runs. Elsewhere the baseline build is the only one.
#if defined(__x86_64__)
#define VELLOQUENT_KERNEL_CLONES __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELLOQUENT_KERNEL_CLONES
#endif

VELLOQUENT_KERNEL_CLONES float sinc_dot(const float* x,
                                                                          const float* h) {
  Vec8 s0 = {};
  Vec8 s1 = {};
  Vec8 s2 = {};
  Vec8 s3 = {};
  for (std::size_t k = 0; k < kSincLength; k += kStep) {
    s0 += load(x + k) * load(h + k);
    s1 += load(x + k + kWidth) * load(h + k + kWidth);
    s2 += load(x + k + 2 * kWidth) * load(h + k + 2 * kWidth);
    s3 += load(x + k + 3 * kWidth) * load(h + k + 3 * kWidth);
  }
  return horizontal_sum((s0 + s1) + (s2 + s3));
}

VELLOQUENT_KERNEL_CLONES void sinc_dot_pair(
    const float* x, const float* a, const float* b, float& lo, float& hi) {
  Vec8 a0 = {};
  Vec8 a1 = {};
  Vec8 b0 = {};
  Vec8 b1 = {};
  for (std::size_t k = 0; k < kSincLength; k += 2 * kWidth) {
    const Vec8 x0 = load(x + k);
    const Vec8 x1 = load(x + k + kWidth);
    a0 += x0 * load(a + k);
    a1 += x1 * load(a + k + kWidth);
    b0 += x0 * load(b + k);
    b1 += x1 * load(b + k + kWidth);
  }
  lo = horizontal_sum(a0 + a1);
  hi = horizontal_sum(b0 + b1);
}

}  // namespace velloquent::audio
