/*
 * Checks the 16-bit PCM WAV encoder: an empty input yields only the 44-byte header, each sample
 * becomes two bytes after it in input order, and the size and rate fields follow the sample count
 * and the rate passed in.
 */
#include "audio/wav.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace velloquent::audio {
namespace {

// Assembles a little-endian 32-bit field starting at byte offset at, so the caller must keep at +
// 3 inside b.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

TEST(EncodeWavPcm16, EmptyTakeIsTheBareHeader) {
  const std::vector<std::uint8_t> want = {
      'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
      1,   0,   0x80, 0xBB, 0, 0, 0x00, 0x77, 0x01, 0x00, 2, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
  EXPECT_EQ(encode_wav_pcm16({}, 48000), want);
}

TEST(EncodeWavPcm16, SampleConversionScalesAndCutsTowardZero) {
  struct Case {
    float in;
    std::uint8_t lo;
    std::uint8_t hi;
  };
  // Each case gives the low and high byte expected at offsets 44 and 45, which hold the single
  // sample. Out-of-range inputs such as 2.0 expect the same bytes as 1.0, while NaN and a value
  // too small for one step expect zero.
  const Case cases[] = {
      {1.0f, 0xFF, 0x7F},         {-1.0f, 0x01, 0x80},  {2.0f, 0xFF, 0x7F},   {-2.0f, 0x00, 0x80},
      {0.5f, 0xFF, 0x3F} /*16383*/, {-0.5f, 0x01, 0xC0} /*-16383*/, {0.00001f, 0, 0}, {NAN, 0, 0},
      {-1.0000306f, 0x00, 0x80},
  };
  for (const auto& c : cases) {
    const float one[] = {c.in};
    const auto bytes = encode_wav_pcm16(one, 16000);
    ASSERT_EQ(bytes.size(), 46u);
    EXPECT_EQ(bytes[44], c.lo) << c.in;
    EXPECT_EQ(bytes[45], c.hi) << c.in;
  }
}

TEST(EncodeWavPcm16, SizeFieldsMatchTheLengthAndSamplesKeepTheirOrder) {
  for (std::size_t n : {1u, 7u, 1000u, 48000u}) {
    std::vector<float> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
      samples[i] = static_cast<float>(i % 100) / 100.0f;
    }
    const auto bytes = encode_wav_pcm16(samples, 44100);
    ASSERT_EQ(bytes.size(), 44 + 2 * n);
    // The RIFF size at offset 4 counts the 36 header bytes after it plus the data size at offset
    // 40. For n = 7 that is 14 data bytes, 50 for RIFF and a 58-byte file.
    EXPECT_EQ(u32_at(bytes, 4), u32_at(bytes, 40) + 36);
    EXPECT_EQ(u32_at(bytes, 40) + 44, bytes.size());
    EXPECT_EQ(u32_at(bytes, 24), 44100u);
    // One 16-bit sample per frame makes two bytes per frame, so the byte rate is 44100 × 2 =
    // 88200.
    EXPECT_EQ(u32_at(bytes, 28), 88200u);
    for (std::size_t i = 0; i < n; ++i) {
      std::int16_t v = 0;
      // Each sample is compared with wav_sample_pcm16 of the same input, which checks placement
      // and order rather than the conversion rule.
      std::memcpy(&v, &bytes[44 + 2 * i], 2);
      ASSERT_EQ(v, wav_sample_pcm16(samples[i])) << i;
    }
  }
}

}  // namespace
}  // namespace velloquent::audio
