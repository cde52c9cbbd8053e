// The inner product of the resampler: one window of input against two neighbouring kernel rows.
#pragma once

namespace velloquent::audio {

// lo = sum x[k] * a[k], hi = sum x[k] * b[k] over kSincLength taps.
void sinc_dot_pair(const float* x, const float* a, const float* b, float& lo, float& hi);

}  // namespace velloquent::audio
