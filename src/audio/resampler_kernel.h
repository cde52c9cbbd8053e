// The inner products of the resampler: one window of kSincLength input frames against one kernel, or
// against two neighbouring kernel rows at once.
#pragma once

namespace velloquent::audio {

// sum x[k] * h[k] over kSincLength taps.
float sinc_dot(const float* x, const float* h);

// lo = sum x[k] * a[k], hi = sum x[k] * b[k] over kSincLength taps.
void sinc_dot_pair(const float* x, const float* a, const float* b, float& lo, float& hi);

}  // namespace velloquent::audio
