/*
 * Checks the PCM helpers: extract_and_resample_pcm's error texts for malformed WAV input, how it
 * walks chunks to find the data chunk, and the 16-bit/float conversions at their limits.
 * WavBuilder writes WAV bytes by hand, so chunk sizes can be made to lie. The last test resamples
 * 48 kHz input and compares it with audio::SincResampler driven directly in 1024-sample blocks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/resampler.h"
#include "base/log.h"
#include "transcribe/pcm.h"

namespace velloquent::transcribe {
namespace {

// RIFF header with the rate at 24, then the given chunks from offset 12.
struct WavBuilder {
  std::vector<std::uint8_t> bytes;
  // Layout: "RIFF" at 0, a RIFF size at 4 that stays zero, "WAVE" at 8, then a 16-byte zeroed "fmt
  // " chunk from 12 whose body starts at 20. The little-endian rate is written into that body at
  // 24.
  explicit WavBuilder(std::uint32_t rate) : bytes(12, 0) {
    std::memcpy(bytes.data(), "RIFF", 4);
    std::memcpy(bytes.data() + 8, "WAVE", 4);
    chunk("fmt ", std::vector<std::uint8_t>(16, 0));
    for (int i = 0; i < 4; ++i) bytes[24 + i] = static_cast<std::uint8_t>(rate >> (8 * i));
  }
  // Appends the id, a little-endian size (the declared one if given, else the body length) and the
  // body. An odd body gets a zero pad byte, so ramp(3) takes 4 bytes. With a declared size no pad
  // is added, so the lie stays exact.
  WavBuilder& chunk(const char* id, const std::vector<std::uint8_t>& body, std::optional<std::uint32_t> declared = {}) {
    const std::uint32_t size = declared.value_or(static_cast<std::uint32_t>(body.size()));
    bytes.insert(bytes.end(), id, id + 4);
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
    bytes.insert(bytes.end(), body.begin(), body.end());
    if (body.size() % 2 == 1 && !declared) bytes.push_back(0);
    return *this;
  }
};

// The bytes run 1, 14, 27, ... modulo 256, so neighbouring bytes differ and a misplaced offset
// shows in the comparison.
std::vector<std::uint8_t> ramp(std::size_t n) {
  std::vector<std::uint8_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 13 + 1);
  return out;
}

class PcmTest : public ::testing::Test {
 protected:
  void SetUp() override { base::set_log_stdout(false); }
};

TEST_F(PcmTest, WavErrors) {
  struct Case {
    std::vector<std::uint8_t> wav;
    std::string error;
  };
  std::vector<std::uint8_t> no_riff = WavBuilder(16000).chunk("data", ramp(8)).bytes;
  // Setting byte 0 back to 'R' changes nothing; only byte 3 turns the tag into "RIFX".
  no_riff[0] = 'R';
  no_riff[3] = 'X';
  // At 44 bytes this passes the length check that 43 fails, so it reaches the header check.
  std::vector<std::uint8_t> forty_four_not_riff(44, 'A');
  const std::vector<Case> cases = {
      {std::vector<std::uint8_t>(43, 0), "WAV data too short"},
      {forty_four_not_riff, "Invalid WAV header"},
      {no_riff, "Invalid WAV header"},
      {WavBuilder(16000).chunk("LIST", ramp(20)).chunk("junk", ramp(4)).bytes, "Could not find data chunk in WAV"},
      // a chunk size that points far past the end must not wrap around
      {WavBuilder(16000).chunk("LIST", ramp(20), 0xFFFFFFF0u).bytes, "Could not find data chunk in WAV"},
      {WavBuilder(0).chunk("data", ramp(8)).bytes, "Invalid WAV sample rate: 0"},
  };
  for (const auto& c : cases) {
    auto out = extract_and_resample_pcm(c.wav);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), c.error);
  }
}

TEST_F(PcmTest, DataChunkWalking) {
  // The four cases are: a plain data chunk; data after an odd chunk, where the walker must skip
  // the pad byte; a declared size past the end, where only the present bytes come out; and an
  // empty data chunk, which yields empty PCM rather than the LIST chunk after it.
  const auto data = ramp(11);  // odd length passes through unchanged at 16 kHz
  struct Case {
    std::vector<std::uint8_t> wav;
    std::vector<std::uint8_t> pcm;
  };
  const std::vector<Case> cases = {
      {WavBuilder(16000).chunk("data", data).bytes, data},
      {WavBuilder(16000).chunk("odd ", ramp(3)).chunk("data", data).bytes, data},
      {WavBuilder(16000).chunk("data", data, 1000).bytes, data},  // declared larger than present
      {WavBuilder(16000).chunk("data", {}).chunk("LIST", ramp(40)).bytes, {}},
  };
  for (const auto& c : cases) {
    auto out = extract_and_resample_pcm(c.wav);
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(*out, c.pcm);
  }
}

TEST_F(PcmTest, SixteenBitToFloat) {
  // The little-endian pairs are 32767, -32768, 0, 1 and -1. The odd trailing 0x42 is dropped,
  // giving 5 samples. Dividing by 32767 puts -32768 just below -1.
  const std::vector<std::uint8_t> pcm = {0xFF, 0x7F, 0x00, 0x80, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x42};
  const auto f = pcm16_to_f32(pcm);
  ASSERT_EQ(f.size(), 5u);
  EXPECT_EQ(f[0], 1.0f);
  EXPECT_EQ(f[1], -32768.0f / 32767.0f);
  EXPECT_LT(f[1], -1.0f);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[3], 1.0f / 32767.0f);
  EXPECT_EQ(f[4], -1.0f / 32767.0f);
}

// Scales by 32767, clamps to ±32767 so -32768 is never produced, and rounds half away from zero.
// For example, 0.5/32767 becomes 0.5 and rounds to 1, while 0.49/32767 becomes 0. NaN gives 0.
TEST_F(PcmTest, FloatToSixteenBitClampsAndRoundsHalfAway) {
  struct Case {
    float in;
    std::int16_t out;
  };
  std::vector<float> in;
  std::vector<std::int16_t> expected;
  for (const auto& c : {Case{1.0f, 32767}, Case{1.5f, 32767}, Case{-1.0f, -32767}, Case{-32768.0f / 32767.0f, -32767},
                        Case{-3.0f, -32767}, Case{0.5f / 32767.0f, 1}, Case{-0.5f / 32767.0f, -1},
                        Case{0.49f / 32767.0f, 0}, Case{0.0f, 0}, Case{NAN, 0}}) {
    in.push_back(c.in);
    expected.push_back(c.out);
  }
  std::vector<std::uint8_t> bytes;
  append_f32_as_pcm16(in, bytes);
  ASSERT_EQ(bytes.size(), 2 * in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Rebuilds each signed sample from its low and high byte.
    const auto v = static_cast<std::int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    EXPECT_EQ(v, expected[i]) << "case " << i;
  }
}

// 3000 samples at 48 kHz go through three calls (the last padded with zeros), and every output
// frame of every call is kept.
TEST_F(PcmTest, ResamplesInWholeBlocksKeepingEveryOutputFrame) {
  std::vector<std::uint8_t> data(3000 * 2);
  for (std::size_t i = 0; i < 3000; ++i) {
    // An amplitude of 10000 keeps every sample inside the 16-bit range.
    const auto v = static_cast<std::int16_t>(10000.0 * std::sin(static_cast<double>(i) * 0.05));
    data[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xFF);
    data[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  auto out = extract_and_resample_pcm(WavBuilder(48000).chunk("data", data).bytes);
  ASSERT_TRUE(out.has_value()) << out.error();

  auto resampler = audio::SincResampler::create(16000.0 / 48000.0);
  ASSERT_TRUE(resampler.has_value());
  const auto samples = pcm16_to_f32(data);
  std::vector<float> expected;
  std::vector<float> block(1024);
  std::vector<float> produced(resampler->output_bound());
  int calls = 0;
  // Blocks start at 0, 1024 and 2048, so there are 3 calls. The last one holds 952 samples
  // followed by 72 zeros, and only the n frames each call reports are kept.
  for (std::size_t at = 0; at < samples.size(); at += 1024, ++calls) {
    std::fill(block.begin(), block.end(), 0.0f);
    std::copy_n(samples.begin() + static_cast<long>(at), std::min<std::size_t>(1024, samples.size() - at), block.begin());
    const auto n = resampler->process(block, produced);
    ASSERT_TRUE(n.has_value());
    expected.insert(expected.end(), produced.begin(), produced.begin() + static_cast<long>(*n));
  }
  EXPECT_EQ(calls, 3);
  std::vector<std::uint8_t> expected_bytes;
  append_f32_as_pcm16(expected, expected_bytes);
  EXPECT_EQ(*out, expected_bytes);
  EXPECT_EQ(out->size() % 2, 0u);
}

}  // namespace
}  // namespace velloquent::transcribe
