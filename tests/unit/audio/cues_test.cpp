/*
 * Tests for the audio cues. cue_lengths and cue_buffer build two tones with fades and a silent gap
 * between them, as float samples at the device rate. cue_output_callback copies each sample to
 * every channel of an output buffer of a given sample type and writes silence once the buffer is
 * used up. do_play_tones opens the output of a FakeAudioHost, plays the cue, waits for it and logs
 * any failure as a warning. play_stop_sound returns at once and plays the tones in reverse order.
 */
#include "audio/cues.h"

#include <gtest/gtest.h>


#include "platform/fake/audio_fake.h"
#include "support/process.h"
#include "test_helpers.h"

namespace velloquent::audio {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using platform::fake::FakeAudioHost;
using platform::fake::FakeDeviceScript;
using test::LogCapture;
using testing::wait_until;
using namespace std::chrono_literals;

// Upper bound for the polling waits. A condition that holds sooner ends the wait early.
constexpr auto kDeadline = 5s;

// The expected undfaded sample j of a tone. Its phase counts from the start of that tone.
float tone_sample(std::uint32_t rate, float freq, std::uint32_t j) {
  return std::sin((static_cast<float>(j) / static_cast<float>(rate)) * freq * CUE_TWO_PI) * CUE_AMPLITUDE;
}

TEST(CueBuffer, LengthsAreComputedInFloatAndTruncated) {
  struct Case {
    std::uint32_t rate;
    std::uint32_t tone, gap, fade;
    std::size_t length;
  };
  // At 48000 Hz the parts are tone 2880, gap 960 and fade 720, and the length is tone + gap + tone
  // = 6720. At 44100 Hz the fade is 661.5, truncated to 661.
  for (const auto& c : {Case{48000, 2880, 960, 720, 6720}, Case{44100, 2646, 882, 661, 6174},
                        Case{16000, 960, 320, 240, 2240}}) {
    const auto len = cue_lengths(c.rate);
    EXPECT_EQ(len.tone, c.tone) << c.rate;
    EXPECT_EQ(len.gap, c.gap) << c.rate;
    EXPECT_EQ(len.fade, c.fade) << c.rate;
    EXPECT_EQ(cue_buffer(c.rate, START_CUE_FIRST, START_CUE_SECOND).size(), c.length) << c.rate;
  }
}

TEST(CueBuffer, TonesFadeInAndOutAroundAGapAndRestartTheirPhase) {
  const auto b = cue_buffer(48000, 523.0f, 659.0f);
  EXPECT_EQ(b[0], 0.0f);
  // During the fade-in the gain is j / fade, so sample 360 is at half gain.
  EXPECT_FLOAT_EQ(b[360], tone_sample(48000, 523.0f, 360) * (360.0f / 720.0f));
  // Full gain runs from the end of the fade-in (720) to the start of the fade-out (2880 - 720 =
  // 2160), where the gain (2880 - 2160) / 720 is still 1.
  for (std::uint32_t j = 720; j <= 2160; ++j) {
    ASSERT_EQ(b[j], tone_sample(48000, 523.0f, j)) << j;
  }
  EXPECT_FLOAT_EQ(b[2161], tone_sample(48000, 523.0f, 2161) * (719.0f / 720.0f));
  EXPECT_FLOAT_EQ(b[2879], tone_sample(48000, 523.0f, 2879) * (1.0f / 720.0f));
  for (std::size_t j = 2880; j < 3840; ++j) {
    ASSERT_EQ(b[j], 0.0f) << j;
  }
  // The second tone starts at 2880 + 960 = 3840, with phase 0 and fade gain 0.
  EXPECT_EQ(b[3840], 0.0f);
  // Sample 1000 of the second tone lies past its fade-in, and its phase counts from 3840.
  EXPECT_FLOAT_EQ(b[3840 + 1000], tone_sample(48000, 659.0f, 1000));
  float peak = 0.0f;
  for (const float x : b) peak = std::max(peak, std::abs(x));
  EXPECT_LE(peak, CUE_AMPLITUDE);
  EXPECT_GT(peak, 0.099f);
}

TEST(CueOutputCallback, EveryChannelGetsTheSameSampleThenSilence) {
  auto buffer = std::make_shared<const std::vector<float>>(std::vector<float>{0.1f, -0.05f, 0.025f});
  auto position = std::make_shared<std::atomic<std::uint32_t>>(0);
  cue_output_callback<float> stereo{buffer, 2, position};
  std::vector<float> out(5, 9.0f);  // two frames and a partial one
  stereo(out);
  // Five slots hold two stereo frames and the first channel of a third. The position then counts 3
  // samples used.
  EXPECT_EQ(out, (std::vector<float>{0.1f, 0.1f, -0.05f, -0.05f, 0.025f}));
  EXPECT_EQ(position->load(), 3u);
  stereo(out);
  EXPECT_EQ(out, std::vector<float>(5, 0.0f));

  cue_output_callback<std::int16_t> mono16{buffer, 1, std::make_shared<std::atomic<std::uint32_t>>(0)};
  std::vector<std::int16_t> pcm(4, 99);
  mono16(pcm);
  // v * 32767, cut toward zero.
  EXPECT_EQ(pcm, (std::vector<std::int16_t>{3276, -1638, 819, 0}));
}

// A fresh fake host and log capture for each case.
struct CueRun {
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  LogCapture log;
};

TEST(DoPlayTones, PlaysTheCueOnTheDeviceConfigurationAndWaitsForIt) {
  struct Case {
    StreamConfig config;
    const char* type;
    float scale;
  };
  // The I32 device is driven with an f32 stream, while the recorded configuration stays the
  // device's own.
  for (const auto& c : {Case{{48000, 2, SampleFormat::F32}, "f32", 1.0f},
                        Case{{44100, 1, SampleFormat::I16}, "i16", 32767.0f},
                        Case{{48000, 1, SampleFormat::I32}, "f32", 1.0f}}) {
    SCOPED_TRACE(c.type);
    CueRun run;
    FakeDeviceScript s;
    s.config = c.config;
    run.host->set_output(s);
    do_play_tones(run.host, 523.0f, 659.0f);
    // The stream was held open, then closed before the call returned.
    EXPECT_EQ(run.host->streams_alive(), 0u);
    EXPECT_EQ(run.host->last_stream_config(), c.config);
    EXPECT_EQ(run.host->last_stream_type(), c.type);
    const auto cue = cue_buffer(c.config.sample_rate, 523.0f, 659.0f);
    const auto played = run.host->played();
    ASSERT_GE(played.size(), cue.size() * c.config.channels);
    float peak = 0.0f;
    for (std::size_t f = 0; f < cue.size(); ++f) {
      for (std::size_t ch = 0; ch < c.config.channels; ++ch) {
        // The fake reports played samples as floats. For i16 the expected value is the cue sample
        // × 32767, truncated.
        const float want = c.scale == 1.0f ? cue[f] : std::trunc(cue[f] * c.scale);
        ASSERT_EQ(played[f * c.config.channels + ch], want) << f;
        peak = std::max(peak, std::abs(played[f * c.config.channels + ch]));
      }
    }
    EXPECT_LE(peak, c.scale == 1.0f ? CUE_AMPLITUDE : 3276.0f);
    EXPECT_FALSE(run.log.has("Sound failed"));
  }
}

TEST(DoPlayTones, FailuresAreLoggedAsWarnings) {
  struct Case {
    const char* name;
    FakeDeviceScript script;
    const char* line;
  };
  std::vector<Case> cases;
  {
    FakeDeviceScript s;
    s.present = false;
    cases.push_back({"no device", s, "[WARN] Sound failed: No audio output device"});
  }
  {
    FakeDeviceScript s;
    s.config = std::unexpected(std::string("sink gone"));
    cases.push_back({"config", s, "[WARN] Sound failed: sink gone"});
  }
  {
    FakeDeviceScript s;
    s.build_error = "no stream";
    cases.push_back({"build", s, "[WARN] Sound failed: no stream"});
  }
  {
    FakeDeviceScript s;
    s.play_error = "cannot play";
    cases.push_back({"play", s, "[WARN] Sound failed: cannot play"});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    CueRun run;
    run.host->set_output(c.script);
    // Runs the call in the background, so a hang shows up as a failed wait instead of a test that
    // never ends.
    test::Background<bool> call([&] {
      do_play_tones(run.host, 523.0f, 659.0f);
      return true;
    });
    // A failing cue does not hold the take up.
    ASSERT_TRUE(call.wait_for(CUE_WAIT - 500ms));
    EXPECT_TRUE(run.log.has(c.line)) << run.log.text();
    EXPECT_EQ(run.host->streams_alive(), 0u);
  }
}

// hold_opening keeps the device opening, so do_play_tones times out and logs a warning. After
// release_opening the stream is still built, plays the whole cue and closes.
TEST(DoPlayTones, GivesUpAfterTwoSecondsAndTheCueMayStillPlayLater) {
  CueRun run;
  run.host->set_output(FakeDeviceScript{});
  run.host->hold_opening();
  do_play_tones(run.host, 523.0f, 659.0f);
  EXPECT_TRUE(run.log.has("[WARN] Sound failed: Sound playback timed out")) << run.log.text();
  run.host->release_opening();
  ASSERT_TRUE(wait_until([&] { return run.host->streams_built() == 1 && run.host->streams_alive() == 0; },
                         kDeadline));
  EXPECT_GE(run.host->played().size(), cue_buffer(48000, 523.0f, 659.0f).size());
}

TEST(PlayStopSound, ReturnsAtOnceAndPlaysTheFallingCue) {
  CueRun run;
  run.host->set_output(FakeDeviceScript{});
  run.host->hold_opening();
  // The rising cue is reversed here: 659 then 523.
  play_stop_sound(run.host);  // returns while the device is still opening
  ASSERT_TRUE(wait_until([&] { return run.host->opening_waiting(); }, kDeadline));
  run.host->release_opening();
  ASSERT_TRUE(wait_until([&] { return run.host->streams_built() == 1 && run.host->streams_alive() == 0; },
                         kDeadline));
  const auto cue = cue_buffer(48000, 659.0f, 523.0f);
  const auto played = run.host->played();
  ASSERT_GE(played.size(), cue.size());
  EXPECT_TRUE(std::equal(cue.begin(), cue.end(), played.begin()));
}

}  // namespace
}  // namespace velloquent::audio
