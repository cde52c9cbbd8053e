// The recorder and the cues against a real PulseAudio daemon: speech fed into a pipe source is
// recorded through the real device layer, and the start cue is found in the null sink's monitor.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <thread>

#include "audio/cues.h"
#include "audio/recorder.h"
#include "base/log.h"
#include "platform/linux/pulse_audio_host.h"
#include "support/process.h"
#include "support/pulse_session.h"

namespace velloquent::audio {
namespace {

using namespace std::chrono_literals;
using testing::PulseSession;
using testing::TempDir;
using testing::wait_until;

constexpr auto kDeadline = 20s;
constexpr std::uint32_t kRate = PulseSession::kSourceRate;
// Silence fed after the speech while waiting for the pipeline to pass the speech's end.
constexpr std::size_t kTailStepFrames = kRate / 10;
constexpr std::size_t kTailLimitFrames = 10 * kRate;

class Events final : public EventSink {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex_);
    if (event == "audio-level") levels_.push_back(std::stof(payload));
  }
  std::vector<float> levels() const {
    std::lock_guard lock(mutex_);
    return levels_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<float> levels_;
};

class LogFile {
 public:
  LogFile() { base::init_log_file(dir_.path(), "pulse"); }
  ~LogFile() { base::close_log_file(); }
  std::string text() const { return testing::read_file(dir_.path() / "pulse.log"); }

 private:
  TempDir dir_;
};

class AudioPulse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pulse_ = new PulseSession();
    pulse_->export_to_environment();
  }
  static void TearDownTestSuite() {
    delete pulse_;
    pulse_ = nullptr;
  }
  static PulseSession* pulse_;
};
PulseSession* AudioPulse::pulse_ = nullptr;

TEST_F(AudioPulse, DefaultDevicesReportTheServerSampleSpecs) {
  auto host = platform::linux_impl::make_pulse_audio_host();
  auto input = host->default_input_device();
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input->name(), PulseSession::kSourceName);
  auto in_cfg = input->default_input_config();
  ASSERT_TRUE(in_cfg.has_value()) << in_cfg.error();
  EXPECT_EQ(*in_cfg, (platform::StreamConfig{kRate, 1, platform::SampleFormat::I16}));
  EXPECT_FALSE(input->default_output_config().has_value());

  auto output = host->default_output_device();
  ASSERT_NE(output, nullptr);
  EXPECT_EQ(output->name(), PulseSession::kSinkName);
  auto out_cfg = output->default_output_config();
  ASSERT_TRUE(out_cfg.has_value()) << out_cfg.error();
  EXPECT_EQ(*out_cfg, (platform::StreamConfig{48000, 2, platform::SampleFormat::I16}));
}

TEST_F(AudioPulse, RecordsSpeechFromThePipeSourceAndStreamsItAt16kHz) {
  TempDir scratch;
  const auto speech = testing::speech_samples_48k("Hold the key and speak, then let go.", scratch.path());
  ASSERT_GT(speech.size(), kRate / 2);
  LogFile log;
  auto events = std::make_shared<Events>();
  AudioRecorder recorder(platform::linux_impl::make_pulse_audio_host());
  auto [pcm_tx, pcm_rx] = make_channel<PcmMessage>();
  recorder.start(events, std::move(pcm_tx));
  ASSERT_TRUE(wait_until([&] { return recorder.is_recording(); }, kDeadline)) << log.text();
  // The capture thread logs the start just after it sets the flag.
  EXPECT_TRUE(wait_until([&] { return log.text().find("Audio stream started (48000 Hz, 1 ch)") != std::string::npos; },
                         kDeadline))
      << log.text();

  // The microphone: the speech at its own pace, then silence until the take has been stopped.
  std::atomic<bool> stop_feeding{false};
  std::atomic<std::size_t> fed{0};
  std::thread feeder([&] {
    if (pulse_->feed_source(speech)) fed += speech.size();
    const std::vector<std::int16_t> silence(kTailStepFrames, 0);
    while (!stop_feeding && fed < speech.size() + kTailLimitFrames) {
      if (!pulse_->feed_source(silence)) break;
      fed += silence.size();
    }
  });

  // The PCM stream shows how far the capture thread has come: wait until it has passed the speech by
  // a few blocks of silence, so that the last level readings cover silence only.
  std::vector<std::uint8_t> pcm;
  constexpr std::size_t kSilentBlocks = 4;
  const std::size_t speech_blocks = (speech.size() + BLOCK_FRAMES - 1) / BLOCK_FRAMES + kSilentBlocks;
  const bool passed = wait_until(
      [&] {
        while (auto m = pcm_rx.try_recv()) pcm.insert(pcm.end(), m->begin(), m->end());
        return pcm.size() / 2 >= (speech_blocks * BLOCK_FRAMES) / 3 + 1;
      },
      kDeadline);
  auto take = recorder.stop();
  stop_feeding = true;
  feeder.join();
  ASSERT_TRUE(passed) << "captured PCM bytes: " << pcm.size() << "\n" << log.text();
  ASSERT_TRUE(take.has_value()) << take.error();

  // The whole take: the speech first, sample for sample, then some of the silence.
  EXPECT_EQ(take->rate, kRate);
  ASSERT_GE(take->samples.size(), speech.size());
  EXPECT_LE(take->samples.size(), fed.load());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < speech.size(); ++i) {
    if (take->samples[i] != static_cast<float>(speech[i]) / 32768.0f) ++mismatches;
  }
  EXPECT_EQ(mismatches, 0u);

  // The PCM stream ended after the flush; its length follows from the blocks the take made.
  for (;;) {
    auto m = pcm_rx.recv_for(kDeadline);
    if (!m) {
      EXPECT_EQ(m.error(), RecvError::Disconnected);
      break;
    }
    pcm.insert(pcm.end(), m->begin(), m->end());
  }
  const std::size_t blocks = (take->samples.size() + BLOCK_FRAMES - 1) / BLOCK_FRAMES;
  EXPECT_EQ(pcm.size(), 2 * ((blocks * BLOCK_FRAMES + 2) / 3));
  // At 16 kHz the speech keeps its loudness (its energy lies below the cutoff).
  double speech_energy = 0.0;
  for (const auto s : speech) speech_energy += (s / 32768.0) * (s / 32768.0);
  double pcm_energy = 0.0;
  for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
    std::int16_t v = 0;
    std::memcpy(&v, &pcm[i], 2);
    pcm_energy += (v / 32767.0) * (v / 32767.0);
  }
  const double gain_db = 10 * std::log10((pcm_energy * 3.0) / speech_energy);
  EXPECT_NEAR(gain_db, 0.0, 1.0);

  // Level events every 512 samples or so, loud during the speech, silent after it.
  const auto levels = events->levels();
  EXPECT_GE(levels.size(), take->samples.size() / LEVEL_WINDOW / 2);
  EXPECT_LE(levels.size(), take->samples.size() / LEVEL_WINDOW + 1);
  float loudest = 0.0f;
  for (const float l : levels) {
    EXPECT_GE(l, 0.0f);
    EXPECT_LE(l, 1.0f);
    loudest = std::max(loudest, l);
  }
  EXPECT_GT(loudest, 0.05f);
  EXPECT_EQ(levels.back(), 0.0f);
  EXPECT_FALSE(recorder.is_recording());
}

// Power of one frequency in a stretch of samples (Goertzel).
double tone_power(const std::vector<std::int16_t>& s, std::size_t from, std::size_t n, double freq) {
  const double w = 2.0 * std::numbers::pi * freq / 48000.0;
  const double coeff = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = from; i < from + n && i < s.size(); ++i) {
    const double s0 = s[i] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coeff * s1 * s2;
}

std::vector<std::int16_t> read_samples(const std::filesystem::path& p) {
  const std::string bytes = testing::read_file(p);
  std::vector<std::int16_t> s(bytes.size() / 2);
  if (!s.empty()) std::memcpy(s.data(), bytes.data(), s.size() * 2);
  return s;
}

TEST_F(AudioPulse, StartCueReachesTheSinkAsTwoRisingTones) {
  TempDir scratch;
  const auto recording = scratch.path() / "monitor.raw";
  testing::Child::Options o;
  o.env = pulse_->environment();
  o.stdout_file = recording;
  auto parec = testing::Child::spawn({"parec", "-d", pulse_->sink_monitor(), "--format=s16le", "--rate=48000",
                                      "--channels=1", "--raw", "--latency-msec=20"},
                                     o);
  // The monitor delivers the null sink's silence as soon as the recording runs.
  ASSERT_TRUE(wait_until([&] { return read_samples(recording).size() > 4800; }, kDeadline));

  LogFile log;
  do_play_tones(platform::linux_impl::make_pulse_audio_host(), START_CUE_FIRST, START_CUE_SECOND);
  const auto len = cue_lengths(48000);
  std::size_t start = 0;
  const bool heard = wait_until(
      [&] {
        const auto s = read_samples(recording);
        for (start = 0; start < s.size() && s[start] == 0; ++start) {
        }
        return start + 2 * len.tone + len.gap <= s.size();
      },
      kDeadline);
  parec.stop();
  EXPECT_EQ(log.text().find("Sound failed"), std::string::npos) << log.text();
  ASSERT_TRUE(heard);

  const auto s = read_samples(recording);
  // The first sample of a tone is 0 and the fade-in starts tiny: the first nonzero sample is near
  // the start of the cue.
  const std::size_t first = start > 4 ? start - 4 : 0;
  const double low_1 = tone_power(s, first, len.tone, 523.0);
  const double high_1 = tone_power(s, first, len.tone, 659.0);
  const double low_2 = tone_power(s, first + len.tone + len.gap, len.tone, 523.0);
  const double high_2 = tone_power(s, first + len.tone + len.gap, len.tone, 659.0);
  EXPECT_GT(low_1, 20.0 * high_1);
  EXPECT_GT(high_2, 20.0 * low_2);
  int peak = 0;
  for (const auto v : s) peak = std::max(peak, std::abs(static_cast<int>(v)));
  EXPECT_GT(peak, 3000);
  EXPECT_LE(peak, 3277);
}

TEST(AudioPulseLost, MicrophoneRemovedDuringATakeIsReportedAndTheTakeKeepsWhatArrived) {
  PulseSession pulse;  // its own daemon: this test takes the source away
  const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  pulse.export_to_environment();
  LogFile log;
  AudioRecorder recorder(platform::linux_impl::make_pulse_audio_host());
  recorder.start(std::make_shared<Events>(), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return recorder.is_recording(); }, kDeadline));
  const std::vector<std::int16_t> tone(kRate / 5, 1000);
  ASSERT_TRUE(pulse.feed_source(tone));

  testing::Child::Options o;
  o.env = pulse.environment();
  auto unload = testing::Child::spawn({"pactl", "unload-module", "module-pipe-source"}, o);
  ASSERT_EQ(unload.wait(kDeadline), 0);
  ASSERT_TRUE(wait_until([&] { return log.text().find("[ERROR] Audio stream error: ") != std::string::npos; },
                         kDeadline))
      << log.text();
  EXPECT_TRUE(recorder.is_recording());
  auto take = recorder.stop();
  ASSERT_TRUE(take.has_value()) << take.error();
  EXPECT_LE(take->samples.size(), tone.size());
  EXPECT_GT(take->samples.size(), 0u);
  ::setenv("PULSE_SERVER", saved.c_str(), 1);
}

TEST(AudioPulseAbsent, NoServerMeansNoDevicesAndTheTakeEndsAtOnce) {
  TempDir dir;
  const std::string saved = std::getenv("PULSE_SERVER") ? std::getenv("PULSE_SERVER") : "";
  ::setenv("PULSE_SERVER", ("unix:" + (dir.path() / "nothing-here").string()).c_str(), 1);
  auto host = platform::linux_impl::make_pulse_audio_host();
  EXPECT_EQ(host->default_input_device(), nullptr);
  EXPECT_EQ(host->default_output_device(), nullptr);
  LogFile log;
  {
    AudioRecorder recorder(host);
    auto [tx, rx] = make_channel<PcmMessage>();
    recorder.start(std::make_shared<Events>(), std::move(tx));
    EXPECT_EQ(rx.recv_for(kDeadline).error(), RecvError::Disconnected);
    EXPECT_EQ(recorder.stop().error(), "Timeout waiting for audio data");
  }
  EXPECT_NE(log.text().find("No input device available"), std::string::npos);
  do_play_tones(host, START_CUE_FIRST, START_CUE_SECOND);
  EXPECT_NE(log.text().find("[WARN] Sound failed: No audio output device"), std::string::npos);
  if (saved.empty()) {
    ::unsetenv("PULSE_SERVER");
  } else {
    ::setenv("PULSE_SERVER", saved.c_str(), 1);
  }
}

}  // namespace
}  // namespace velloquent::audio
