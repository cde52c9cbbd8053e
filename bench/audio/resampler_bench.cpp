// Resampler benchmark: speed against libsoxr at very-high quality on the same input, accuracy against
// a double-precision evaluation of the same filter design, and the design's own error on pure tones.
#include <fmt/format.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "audio/resampler.h"

namespace {

using velloquent::audio::kResamplerBlockFrames;
using velloquent::audio::kSincLength;
using velloquent::audio::kSincOversampling;
using velloquent::audio::SincResampler;
using Clock = std::chrono::steady_clock;

constexpr double kTargetRate = 16000.0;
constexpr double kSpeedSeconds = 20.0;   // input per timed run
constexpr int kSpeedRuns = 5;            // the best run counts
constexpr double kAccuracySeconds = 5.0;

// The generator is seeded with a fixed 7, so two calls with the same rate and length give
// identical samples. That lets both resamplers time the same input and lets the reference see
// exactly what ours saw. The tones sum to at most 0.6, plus noise with a standard deviation of
// 0.05.
std::vector<float> test_signal(double rate, double seconds) {
  // Speech-band content: a few tones and some noise, peaks below full scale.
  std::mt19937 gen(7);
  std::normal_distribution<float> noise(0.0f, 0.05f);
  std::vector<float> s(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    s[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) +
                              0.2 * std::sin(2 * std::numbers::pi * 1375 * t) +
                              0.1 * std::sin(2 * std::numbers::pi * 4100 * t)) +
           noise(gen);
  }
  return s;
}

// Only whole blocks of kResamplerBlockFrames are fed, and the tail is never flushed. Any trailing
// partial block is therefore dropped, and the output falls short of in.size() * ratio by the
// filter's delay.
std::vector<float> run_ours(SincResampler& r, const std::vector<float>& in) {
  std::vector<float> out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) * r.ratio()) + 4096);
  // Sized to output_bound(), the most a single process() call may write; each call overwrites it
  // and only its first *n frames are copied out.
  std::vector<float> buf(r.output_bound());
  for (std::size_t at = 0; at + kResamplerBlockFrames <= in.size(); at += kResamplerBlockFrames) {
    const auto n = r.process(std::span(in).subspan(at, kResamplerBlockFrames), buf);
    if (!n) {
      std::fprintf(stderr, "resampling failed: %s\n", n.error().c_str());
      std::exit(1);
    }
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

// A fresh resampler is built for each run, outside the timed span, so no history carries from one
// run to the next. The fastest of kSpeedRuns runs is returned.
double time_ours(double rate, const std::vector<float>& in) {
  double best = 1e30;
  for (int run = 0; run < kSpeedRuns; ++run) {
    auto r = SincResampler::create(kTargetRate / rate);
    const auto t0 = Clock::now();
    const auto out = run_ours(*r, in);
    const auto t1 = Clock::now();
    if (out.empty()) std::exit(1);
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// Feeds libsoxr the same whole blocks as run_ours, with creation and deletion kept outside the
// timed span.
double time_soxr(double rate, const std::vector<float>& in) {
  double best = 1e30;
  for (int run = 0; run < kSpeedRuns; ++run) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t err = nullptr;
    soxr_t s = soxr_create(rate, kTargetRate, 1, &err, &io, &q, nullptr);
    if (err) {
      std::fprintf(stderr, "soxr_create: %s\n", err);
      std::exit(1);
    }
    // One 4096-frame buffer is reused and overwritten on every call; only the count of produced
    // frames is kept, as proof that work was done.
    std::vector<float> out(4096);
    std::size_t produced = 0;
    const auto t0 = Clock::now();
    for (std::size_t at = 0; at + kResamplerBlockFrames <= in.size(); at += kResamplerBlockFrames) {
      std::size_t idone = 0;
      std::size_t odone = 0;
      soxr_process(s, in.data() + at, kResamplerBlockFrames, &idone, out.data(), out.size(), &odone);
      produced += odone;
    }
    const auto t1 = Clock::now();
    soxr_delete(s);
    if (produced == 0) std::exit(1);
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

// The same design evaluated in double precision: table in double, linear interpolation and the inner
// product in double.
std::vector<double> run_reference(double ratio, const std::vector<float>& in) {
  const double cutoff = velloquent::audio::sinc_cutoff_for_ratio(ratio);
  constexpr std::size_t half = kSincLength / 2;
  // Sum of the taps at zero fractional offset; dividing every row by it makes row 0's taps add up
  // to 1, i.e. unity gain at DC.
  double dc = 0.0;
  for (std::size_t k = 0; k < kSincLength; ++k) {
    dc += velloquent::audio::sinc_kernel(static_cast<double>(half - 1) - static_cast<double>(k), cutoff);
  }
  // The table has one more row than the oversampling factor, so that row + 1 still exists for
  // interpolation from the top row.
  std::vector<double> table((kSincOversampling + 1) * kSincLength);
  for (std::size_t r = 0; r <= kSincOversampling; ++r) {
    for (std::size_t k = 0; k < kSincLength; ++k) {
      // Row r shifts the kernel by r / kSincOversampling of an input sample; tap k lies half - 1 -
      // k samples from the centre.
      const double x = static_cast<double>(r) / kSincOversampling + static_cast<double>(half - 1) -
                       static_cast<double>(k);
      table[r * kSincLength + k] = velloquent::audio::sinc_kernel(x, cutoff) / dc;
    }
  }
  // Only whole blocks count, matching what run_ours feeds, so the two outputs cover the same
  // input.
  const std::size_t blocks = in.size() / kResamplerBlockFrames;
  const std::size_t total_in = blocks * kResamplerBlockFrames;
  std::vector<double> out;
  // Output n sits at input position n / ratio; the loop ends once that position passes the last
  // input fed. For ratio 1/3, n = 5 lands on input 15 exactly.
  for (std::uint64_t n = 0;; ++n) {
    const double pos = static_cast<double>(n) / ratio;
    const double whole = std::floor(pos);
    const auto last = static_cast<std::int64_t>(whole);
    if (last >= static_cast<std::int64_t>(total_in)) break;
    const double sub = (pos - whole) * kSincOversampling;
    // Clamping to kSincOversampling - 1 keeps row + 1 inside the table; mix is the remaining
    // fraction between the two rows.
    const auto row = std::min(static_cast<std::size_t>(sub), kSincOversampling - 1);
    const double mix = sub - static_cast<double>(row);
    double lo = 0.0;
    double hi = 0.0;
    for (std::size_t k = 0; k < kSincLength; ++k) {
      // The window ends at input index last; taps that reach before the first input read as zero.
      const std::int64_t idx = last - static_cast<std::int64_t>(kSincLength - 1) + static_cast<std::int64_t>(k);
      const double x = idx < 0 ? 0.0 : in[static_cast<std::size_t>(idx)];
      lo += x * table[row * kSincLength + k];
      hi += x * table[(row + 1) * kSincLength + k];
    }
    // Linear interpolation between the two adjacent table rows, as the resampler under test does
    // in float.
    out.push_back(lo + mix * (hi - lo));
  }
  return out;
}

// The 1e-30 floor turns a zero error into -600 dB rather than minus infinity.
double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

void speed(double rate) {
  const auto in = test_signal(rate, kSpeedSeconds);
  const double ours = time_ours(rate, in);
  const double soxr = time_soxr(rate, in);
  fmt::print("speed {:>5} Hz -> 16 kHz: ours {:.3f} ms per second of input, libsoxr VHQ {:.3f} ms, "
             "ratio ours/libsoxr {:.2f} (goal <= 1.5)\n",
             rate, 1e3 * ours / kSpeedSeconds, 1e3 * soxr / kSpeedSeconds, ours / soxr);
}

// Both outputs come from the same input and the same design, so the difference measures only ours'
// single-precision arithmetic. Full scale is 1.0, hence dBFS, and only the common length n is
// compared.
void accuracy_against_reference(double rate) {
  const double ratio = kTargetRate / rate;
  const auto in = test_signal(rate, kAccuracySeconds);
  auto r = SincResampler::create(ratio);
  const auto ours = run_ours(*r, in);
  const auto ref = run_reference(ratio, in);
  const std::size_t n = std::min(ours.size(), ref.size());
  double max_err = 0.0;
  double sq = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double e = std::abs(ours[i] - ref[i]);
    max_err = std::max(max_err, e);
    sq += e * e;
  }
  fmt::print("accuracy {:>5} Hz -> 16 kHz against the double-precision design: max {:.1f} dBFS, "
             "rms {:.1f} dBFS (goal < -100 dBFS), {} frames (ours {}, reference {})\n",
             rate, db(max_err), db(std::sqrt(sq / static_cast<double>(n))), n, ours.size(), ref.size());
}

// Compares both the design and ours against the exact tone, delayed to match the filter.
void design_error(double rate, double freq) {
  const double ratio = kTargetRate / rate;
  constexpr double amplitude = 0.5;
  std::vector<float> in(static_cast<std::size_t>(rate * kAccuracySeconds));
  for (std::size_t i = 0; i < in.size(); ++i) {
    in[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  }
  const auto ref = run_reference(ratio, in);
  auto r = SincResampler::create(ratio);
  const auto ours = run_ours(*r, in);
  // Skip the start, where the kernel still overlaps the silence before the tone.
  const std::size_t skip = static_cast<std::size_t>(kSincLength * ratio) + 8;
  double sq_ref = 0.0;
  double sq_ours = 0.0;
  std::size_t count = 0;
  for (std::size_t n = skip; n < std::min(ref.size(), ours.size()); ++n) {
    // Tap k sits at offset frac + half - 1 - k, which is zero at input index pos - half. Output n
    // therefore reproduces the input at n / ratio - kSincLength / 2.
    const double t = static_cast<double>(n) / ratio - static_cast<double>(kSincLength / 2);
    const double exact = amplitude * std::sin(2 * std::numbers::pi * freq * t / rate);
    sq_ref += (ref[n] - exact) * (ref[n] - exact);
    sq_ours += (ours[n] - exact) * (ours[n] - exact);
    ++count;
  }
  // RMS of a 0.5-amplitude sine, about 0.354; the errors are reported relative to it.
  const double tone_rms = amplitude / std::sqrt(2.0);
  fmt::print("design error {:>5} Hz -> 16 kHz, {:>4} Hz tone: design {:.1f} dB, ours {:.1f} dB "
             "(rms error relative to the tone)\n",
             rate, freq, db(std::sqrt(sq_ref / count) / tone_rms), db(std::sqrt(sq_ours / count) / tone_rms));
}

}  // namespace

int main() {
  for (double rate : {48000.0, 44100.0}) speed(rate);
  for (double rate : {48000.0, 44100.0}) accuracy_against_reference(rate);
  for (double rate : {48000.0, 44100.0}) {
    // The 7000 Hz tone lies close to the 8 kHz Nyquist limit of the 16 kHz output, where the
    // filter's transition band matters most.
    for (double freq : {1000.0, 7000.0}) design_error(rate, freq);
  }
  return 0;
}
