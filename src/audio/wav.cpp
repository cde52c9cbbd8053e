/*
 * Builds a whole WAV file in memory: it fills the fixed 44-byte header with little-endian fields,
 * appends each sample as two little-endian bytes, and patches the two size fields last, once the
 * data length is known.
 */
#include "audio/wav.h"

#include <algorithm>
#include <cmath>

namespace velloquent::audio {

namespace {

void put_u16(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t v) {
  out[at] = static_cast<std::uint8_t>(v & 0xFF);
  out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
  }
}

void put_tag(std::vector<std::uint8_t>& out, std::size_t at, const char (&tag)[5]) {
  for (std::size_t i = 0; i < 4; ++i) {
    out[at + i] = static_cast<std::uint8_t>(tag[i]);
  }
}

}  // namespace

// Scaling by 32767 maps 1.0 to 32767 and -1.0 to -32767, so only inputs below -1.0 reach -32768.
// NaN is tested first because clamp would pass it through unchanged.
std::int16_t wav_sample_pcm16(float x) {
  const float scaled = x * 32767.0f;
  if (std::isnan(scaled)) {
    return 0;
  }
  return static_cast<std::int16_t>(std::trunc(std::clamp(scaled, -32768.0f, 32767.0f)));
}

std::vector<std::uint8_t> encode_wav_pcm16(std::span<const float> samples, std::uint32_t rate) {
  std::vector<std::uint8_t> out(kWavHeaderBytes, 0);
  put_tag(out, 0, "RIFF");
  put_tag(out, 8, "WAVE");
  put_tag(out, 12, "fmt ");
  put_u32(out, 16, 16);
  put_u16(out, 20, 1);
  put_u16(out, 22, 1);
  put_u32(out, 24, rate);
  // The byte rate and the block alignment after it assume one channel of two-byte samples.
  put_u32(out, 28, rate * 2);
  put_u16(out, 32, 2);
  put_u16(out, 34, 16);
  put_tag(out, 36, "data");

  out.reserve(kWavHeaderBytes + 2 * samples.size());
  for (const float x : samples) {
    const auto v = static_cast<std::uint16_t>(wav_sample_pcm16(x));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  // Both size fields are 32-bit; a take never comes near 2 GiB.
  const auto data_bytes = static_cast<std::uint32_t>(2 * samples.size());
  // The RIFF size counts everything after its own eight bytes: 44 - 8 = 36 header bytes plus the
  // data.
  put_u32(out, 4, 36 + data_bytes);
  put_u32(out, 40, data_bytes);
  return out;
}

}  // namespace velloquent::audio
