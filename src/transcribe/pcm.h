// Turning a stored recording (a WAV file) into the services' input: 16 kHz mono 16-bit
// little-endian PCM, resampled with the recorder's windowed-sinc settings when the file has another
// rate. Also the 16-bit to float conversion both directions use.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace velloquent::transcribe {

inline constexpr std::uint32_t kServiceSampleRate = 16000;

// The parts of a WAV file that are read: the rate at bytes 24-27 and the body of the "data" chunk
// (cut at the end of the input).
struct WavView {
  std::uint32_t sample_rate = 0;
  std::span<const std::uint8_t> data;
};

// Fails with "WAV data too short", "Invalid WAV header" or "Could not find data chunk in WAV".
std::expected<WavView, std::string> parse_wav(std::span<const std::uint8_t> wav);

// The PCM of the recording at 16 kHz, or the error text.
std::expected<std::vector<std::uint8_t>, std::string> extract_and_resample_pcm(std::span<const std::uint8_t> wav);

// Sample i is the signed 16-bit little-endian value of bytes 2i, 2i+1 divided by 32767; a trailing
// odd byte is ignored.
std::vector<float> pcm16_to_f32(std::span<const std::uint8_t> pcm);

// Clamps to [-1, 1], scales by 32767, rounds half away from zero; little-endian bytes.
void append_f32_as_pcm16(std::span<const float> samples, std::vector<std::uint8_t>& out);

}  // namespace velloquent::transcribe
