/*
 * Converts a whole stored recording to 16 kHz with the sinc resampler in fixed blocks. One output
 * buffer, sized to the resampler's output bound, is reused for every block, and only the frames
 * each call reports are appended. An empty input skips the loop and gives an empty vector.
 */
#include "transcribe/resample.h"

#include <algorithm>

#include "audio/resampler.h"

namespace velloquent::transcribe {

// Fails the build if the block size here ever differs from the resampler's.
static_assert(kResampleBlockFrames == audio::kResamplerBlockFrames);

std::expected<std::vector<float>, std::string> resample_to_service_rate(std::span<const float> samples,
                                                                        std::uint32_t input_rate) {
  // 48000 gives a ratio of 1/3, and 44100 gives about 0.3628. input_rate must not be 0.
  const double ratio = 16000.0 / static_cast<double>(input_rate);
  auto created = audio::SincResampler::create(ratio);
  if (!created) {
    return std::unexpected("Failed to create resampler: " + created.error());
  }
  audio::SincResampler& resampler = *created;
  std::vector<float> block(kResampleBlockFrames);
  std::vector<float> produced(resampler.output_bound());
  std::vector<float> out;
  // Reserves the expected output plus one block's bound of slack.
  out.reserve(static_cast<std::size_t>(static_cast<double>(samples.size()) * ratio) + resampler.output_bound());
  for (std::size_t at = 0; at < samples.size(); at += kResampleBlockFrames) {
    const std::size_t n = std::min(kResampleBlockFrames, samples.size() - at);
    // Zeroing every block makes the tail of the last, partial block silence. For example, 2500
    // samples run as 1024, 1024, then 452 samples followed by 572 zeros.
    std::fill(block.begin(), block.end(), 0.0f);
    std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), n, block.begin());
    auto frames = resampler.process(block, produced);
    if (!frames) {
      return std::unexpected("Resampling failed: " + frames.error());
    }
    out.insert(out.end(), produced.begin(), produced.begin() + static_cast<std::ptrdiff_t>(*frames));
  }
  return out;
}

}  // namespace velloquent::transcribe
