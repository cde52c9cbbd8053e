// WAV encoding of a take: the canonical 44-byte RIFF/WAVE header followed by mono 16-bit signed PCM
// at the take's own rate, built in memory.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace velloquent::audio {

// Size of the header in front of the sample data.
inline constexpr std::size_t kWavHeaderBytes = 44;

// Each sample is scaled by 32767, limited to -32768..32767 and cut toward zero (NaN gives 0).
std::vector<std::uint8_t> encode_wav_pcm16(std::span<const float> samples, std::uint32_t rate);

// The 16-bit value encode_wav_pcm16 writes for one sample.
std::int16_t wav_sample_pcm16(float x);

}  // namespace velloquent::audio
