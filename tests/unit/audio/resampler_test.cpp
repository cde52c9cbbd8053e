#include "audio/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace velloquent::audio {
namespace {

constexpr double kPi = std::numbers::pi;

// Feeds a generated signal through the resampler block by block and returns the whole output.
template <class Signal>
std::vector<float> run(SincResampler& r, std::size_t blocks, Signal signal) {
  std::vector<float> out;
  std::vector<float> in(kResamplerBlockFrames);
  std::vector<float> buf(r.output_bound());
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < in.size(); ++i) {
      in[i] = signal(b * kResamplerBlockFrames + i);
    }
    auto n = r.process(in, buf);
    EXPECT_TRUE(n.has_value());
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return out;
}

TEST(SincResampler, RefusesRatiosItCannotServe) {
  for (double ratio : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY), 1e-6, 1e6}) {
    EXPECT_FALSE(SincResampler::create(ratio).has_value()) << ratio;
  }
}

TEST(SincResampler, OutputBoundFollowsTheRatio) {
  struct Case {
    double rate;
    std::size_t bound;
  };
  for (const auto& c : {Case{48000, 692}, Case{44100, 753}, Case{16000, 2058}, Case{8000, 4106}}) {
    auto r = SincResampler::create(16000.0 / c.rate);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->output_bound(), c.bound) << c.rate;
  }
}

TEST(SincResampler, RefusesWrongBlockOrShortOutputWithoutConsuming) {
  auto r = SincResampler::create(16000.0 / 48000.0);
  ASSERT_TRUE(r.has_value());
  std::vector<float> out(r->output_bound());
  std::vector<float> short_in(1000, 0.0f);
  EXPECT_FALSE(r->process(short_in, out).has_value());
  std::vector<float> in(kResamplerBlockFrames, 0.0f);
  std::vector<float> small(r->output_bound() - 1);
  EXPECT_FALSE(r->process(in, small).has_value());
  // Nothing was consumed: the first accepted block still yields the first block's count.
  auto n = r->process(in, out);
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 342u);
}

TEST(SincResampler, EachBlockYieldsAboutBlockTimesRatioFrames) {
  struct Case {
    double rate;
    std::size_t low;
    std::size_t high;
  };
  for (const auto& c : {Case{48000, 341, 342}, Case{44100, 371, 372}, Case{16000, 1024, 1024},
                        Case{8000, 2048, 2048}, Case{47999, 341, 342}}) {
    const double ratio = 16000.0 / c.rate;
    auto r = SincResampler::create(ratio);
    ASSERT_TRUE(r.has_value());
    std::vector<float> in(kResamplerBlockFrames, 0.25f);
    std::vector<float> out(r->output_bound());
    std::size_t total = 0;
    constexpr std::size_t kBlocks = 200;
    for (std::size_t b = 0; b < kBlocks; ++b) {
      auto n = r->process(in, out);
      ASSERT_TRUE(n.has_value());
      EXPECT_GE(*n, c.low) << c.rate << " block " << b;
      EXPECT_LE(*n, c.high) << c.rate << " block " << b;
      total += *n;
    }
    // No drift: the count follows the exact ratio over the whole stream.
    const double exact = kBlocks * kResamplerBlockFrames * ratio;
    EXPECT_NEAR(static_cast<double>(total), exact, 1.0) << c.rate;
  }
}

TEST(SincResampler, ConstantPassesWithUnitGainAfterTheFilterDelay) {
  for (double rate : {48000.0, 44100.0, 16000.0}) {
    auto r = SincResampler::create(16000.0 / rate);
    ASSERT_TRUE(r.has_value());
    const auto out = run(*r, 20, [](std::size_t) { return 0.5f; });
    // The first outputs still see the silence before the stream.
    EXPECT_NEAR(out.front(), 0.0f, 1e-3f) << rate;
    for (std::size_t i = 200; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], 0.5f, 2e-4f) << rate << " at " << i;
    }
  }
}

// Tones inside the passband come out as the same tone, delayed by half the kernel, across block
// boundaries; tones above the output Nyquist frequency are removed rather than aliased.
TEST(SincResampler, PassesInBandTonesAndRejectsOutOfBandTones) {
  struct Case {
    double rate;
    double freq;
    bool pass;
  };
  for (const auto& c : {Case{48000, 1000, true}, Case{44100, 3000, true}, Case{16000, 1000, true},
                        Case{47999, 1000, true},
                        Case{48000, 9000, false}, Case{44100, 12000, false}}) {
    const double ratio = 16000.0 / c.rate;
    auto r = SincResampler::create(ratio);
    ASSERT_TRUE(r.has_value());
    const auto out = run(*r, 50, [&](std::size_t i) {
      return static_cast<float>(0.5 * std::sin(2 * kPi * c.freq * static_cast<double>(i) / c.rate));
    });
    double err = 0.0;
    double power = 0.0;
    std::size_t count = 0;
    for (std::size_t n = 400; n < out.size(); ++n) {
      const double t = static_cast<double>(n) / ratio - static_cast<double>(kSincLength / 2);
      const double want = c.pass ? 0.5 * std::sin(2 * kPi * c.freq * t / c.rate) : 0.0;
      err += (out[n] - want) * (out[n] - want);
      power += static_cast<double>(out[n]) * out[n];
      ++count;
    }
    const double err_db = 10 * std::log10(err / count / (0.125));  // relative to the tone's power
    EXPECT_LT(err_db, c.pass ? -60.0 : -50.0) << c.rate << " Hz, tone " << c.freq;
  }
}

TEST(SincResampler, KernelTableRowsJoinUpAcrossFrames) {
  auto r = SincResampler::create(16000.0 / 48000.0);
  ASSERT_TRUE(r.has_value());
  const auto table = r->kernel_table();
  ASSERT_EQ(table.size(), (kSincOversampling + 1) * kSincLength);
  // The last row is the first row moved on by one input frame.
  for (std::size_t k = 1; k < kSincLength; ++k) {
    EXPECT_FLOAT_EQ(table[kSincOversampling * kSincLength + k], table[k - 1]);
  }
  EXPECT_NEAR(table[kSincOversampling * kSincLength], 0.0f, 1e-8f);
}

}  // namespace
}  // namespace velloquent::audio
