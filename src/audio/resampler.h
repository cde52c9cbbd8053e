// Windowed-sinc sample-rate conversion for one mono stream: a fixed ratio per instance, fixed input
// blocks of 1024 frames, and filter state that runs on from block to block so that consecutive blocks
// join without a seam. Both the live PCM stream and stored recordings go through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace velloquent::audio {

// Frames every process() call consumes.
inline constexpr std::size_t kResamplerBlockFrames = 1024;
// Taps of the interpolation kernel (input frames that contribute to one output frame).
inline constexpr std::size_t kSincLength = 256;
// Kernel rows per input frame in the precomputed table; values between rows are linearly
// interpolated.
inline constexpr std::size_t kSincOversampling = 256;
// Passband edge as a fraction of the Nyquist frequency of the lower of the two rates.
inline constexpr double kSincCutoff = 0.95;
// The largest relative change of the ratio the output buffer is sized for (the ratio never changes).
inline constexpr double kMaxRelativeRatio = 2.0;

class SincResampler {
 public:
  // ratio = output rate / input rate. Fails for a ratio that is not a finite positive number within
  // the supported range.
  static std::expected<SincResampler, std::string> create(double ratio);

  double ratio() const { return ratio_; }

  // The largest number of frames one call can produce: trunc(1024 * ratio * 2.0 + 10).
  std::size_t output_bound() const { return output_bound_; }

  // Consumes exactly kResamplerBlockFrames frames of input and writes the frames it can produce to the
  // start of output, returning their count. The output lags the input by half the kernel (128 input
  // frames), so the last frames of a stream stay inside the filter until more input follows.
  // Fails, consuming nothing, when input is not one block or output holds fewer than output_bound()
  // frames.
  std::expected<std::size_t, std::string> process(std::span<const float> input, std::span<float> output);

  // The kernel table: (kSincOversampling + 1) rows of kSincLength taps. Row r holds the kernel for a
  // fractional position of r / kSincOversampling; tap k weighs the input frame k places after the
  // first frame of the window.
  std::span<const float> kernel_table() const;

 private:
  struct Tables;
  SincResampler(double ratio, std::shared_ptr<const Tables> tables);

  std::size_t process_rational(std::span<float> output);
  std::size_t process_general(std::span<float> output);

  double ratio_;
  std::size_t output_bound_;
  std::shared_ptr<const Tables> tables_;
  // Nonzero when ratio = phases_ / step_ exactly: the output positions then cycle through phases_
  // fractional offsets, each with its kernel interpolated from the table once, in advance.
  std::uint64_t phases_ = 0;
  std::uint64_t step_ = 0;
  // kSincLength frames of history followed by the current block.
  std::vector<float> buffer_;
  std::uint64_t blocks_done_ = 0;
  std::uint64_t next_output_ = 0;
};

// The continuous kernel of the design, in double precision, at offset x input frames from the output
// position (|x| <= kSincLength / 2), before the table's normalisation: a sinc with its first zero at
// 1 / cutoff, under a squared Blackman-Harris window spanning the kernel. cutoff is relative to the
// input Nyquist frequency.
double sinc_kernel(double x, double cutoff);

// The cutoff relative to the input Nyquist frequency for a ratio.
double sinc_cutoff_for_ratio(double ratio);

}  // namespace velloquent::audio
