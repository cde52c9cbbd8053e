// The stored-recording resampler: the recorder's windowed-sinc converter fed in fixed blocks of
// 1024 input frames (the last block padded with zeros), every output frame kept, nothing flushed.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velloquent::transcribe {

inline constexpr std::size_t kResampleBlockFrames = 1024;  // the recorder's block size

// Mono samples at input_rate (not 0) to 16 kHz. Errors read "Failed to create resampler: ..." or
// "Resampling failed: ...".
std::expected<std::vector<float>, std::string> resample_to_service_rate(std::span<const float> samples,
                                                                        std::uint32_t input_rate);

}  // namespace velloquent::transcribe
