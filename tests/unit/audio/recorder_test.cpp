/*
 * Tests for AudioRecorder driving a FakeAudioHost. start launches a capture thread that opens the
 * input device, mixes buffers to mono into the take, sends resampled PCM to an optional sink and
 * reports opening failures through a callback. stop returns the take or a StopError, cancel and
 * abandon discard the take, and destroying the recorder ends it. Take bundles the host, events,
 * sink receiver, recorder and failure list for one test. wait_until and Background with fixed
 * deadlines turn a hang into a failure.
 */
#include "audio/recorder.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/fake/audio_fake.h"
#include "support/process.h"
#include "test_helpers.h"

namespace velloquent::audio {
namespace {

using platform::SampleFormat;
using platform::StreamConfig;
using platform::fake::FakeAudioHost;
using platform::fake::FakeBuffer;
using platform::fake::FakeDeviceScript;
using test::LogCapture;
using test::RecordingEvents;
using testing::wait_until;
using namespace std::chrono_literals;

// Generous deadlines: a condition that holds sooner ends the wait at once.
constexpr auto kDeadline = 5s;
// A call that should return without waiting for STOP_WAIT must be back well before it.
constexpr auto kPromptly = 3s;

// Members are built in declaration order, so host already exists when recorder is built from it.
struct Take {
  std::shared_ptr<FakeAudioHost> host = std::make_shared<FakeAudioHost>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  // Set only when start is given a sink.
  std::optional<PcmReceiver> pcm;
  AudioRecorder recorder{host};
  // What the recorder reported to the starter when the take could not record.
  std::shared_ptr<std::vector<std::string>> failures = std::make_shared<std::vector<std::string>>();
  // The failure callback runs on the capture thread, so the list is guarded by a mutex that the
  // callback shares.
  std::shared_ptr<std::mutex> failures_mutex = std::make_shared<std::mutex>();

  // Returns a copy taken under the lock, so callers can read it while the capture thread may still
  // append.
  std::vector<std::string> reported() const {
    std::lock_guard lock(*failures_mutex);
    return *failures;
  }

  void start(bool with_sink = true) {
    std::optional<PcmSender> sink;
    if (with_sink) {
      auto [tx, rx] = make_channel<PcmMessage>();
      sink.emplace(std::move(tx));
      pcm.emplace(std::move(rx));
    }
    // The callback holds its own shared pointers to the list and mutex, so they stay alive as long
    // as the callback does.
    recorder.start(events, std::move(sink), [failures = failures, mutex = failures_mutex](std::string error) {
      std::lock_guard lock(*mutex);
      failures->push_back(std::move(error));
    });
  }

  // Every PCM message until the stream ends; fails the test if it does not end in time.
  std::vector<PcmMessage> messages_until_end() {
    std::vector<PcmMessage> out;
    for (;;) {
      // Returns Empty if nothing arrives within kDeadline, which the check below reports as a
      // stream that never ended.
      auto m = pcm->recv_for(kDeadline);
      if (m) {
        out.push_back(std::move(*m));
        continue;
      }
      EXPECT_EQ(m.error(), RecvError::Disconnected) << "PCM stream did not end";
      return out;
    }
  }
};

using StopResult = std::expected<TakeResult, StopError>;

// Runs stop on a background thread. If it has not returned within limit, the test fails, and then
// its result is taken.
StopResult stop_within(AudioRecorder& recorder, std::chrono::seconds limit) {
  test::Background<StopResult> call([&] { return recorder.stop(); });
  if (!call.wait_for(limit)) {
    ADD_FAILURE() << "stop did not return in time";
  }
  return call.get();
}

// A one-channel float device at rate that delivers the given number of buffers, each frames long,
// all holding value.
FakeDeviceScript mono_f32(std::size_t buffers, std::size_t frames, float value, std::uint32_t rate = 48000) {
  FakeDeviceScript s;
  s.config = StreamConfig{rate, 1, SampleFormat::F32};
  for (std::size_t i = 0; i < buffers; ++i) s.input_buffers.emplace_back(std::vector<float>(frames, value));
  return s;
}

TEST(AudioRecorder, OpeningFailuresEndTheThreadAndCloseTheSink) {
  struct Case {
    const char* name;
    FakeDeviceScript script;
    const char* log_line;
  };
  std::vector<Case> cases;
  {
    FakeDeviceScript s;
    s.present = false;
    cases.push_back({"no device", s, "[ERROR] No input device available"});
  }
  {
    FakeDeviceScript s;
    s.config = std::unexpected(std::string("no default format"));
    cases.push_back({"no config", s, "[ERROR] Failed to get input config: no default format"});
  }
  // The capture path rejects each of these four formats.
  for (auto format : {SampleFormat::I8, SampleFormat::F64, SampleFormat::U8, SampleFormat::I24}) {
    FakeDeviceScript s;
    s.config = StreamConfig{48000, 1, format};
    cases.push_back({"format", s, "[ERROR] Unsupported sample format"});
  }
  {
    FakeDeviceScript s;
    s.build_error = "busy";
    cases.push_back({"build", s, "[ERROR] Failed to build stream: busy"});
  }
  {
    FakeDeviceScript s;
    s.play_error = "cannot start";
    cases.push_back({"play", s, "[ERROR] Failed to play stream: cannot start"});
  }
  {
    FakeDeviceScript s;
    s.config = StreamConfig{0, 1, SampleFormat::F32};  // no resampler for this rate
    cases.push_back({"resampler", s, "[ERROR] Failed to create resampler: "});
  }
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Take take;
    take.host->set_input(c.script);
    take.start();
    // The sink closes without a single message.
    EXPECT_TRUE(take.messages_until_end().empty());
    EXPECT_TRUE(wait_until([&] { return log.has(c.log_line); }, kDeadline)) << log.text();
    // The starter learns the same text, once.
    const std::string reported_text = std::string(c.log_line).substr(std::string("[ERROR] ").size());
    ASSERT_EQ(take.reported().size(), 1u);
    EXPECT_EQ(take.reported()[0].substr(0, reported_text.size()), reported_text);
    EXPECT_FALSE(take.recorder.is_recording());
    EXPECT_FALSE(take.recorder.has_min_duration());
    // The thread has already ended, so stop must fail within kPromptly instead of waiting out
    // STOP_WAIT.
    auto result = stop_within(take.recorder, kPromptly);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Timeout waiting for audio data");
    EXPECT_EQ(take.host->streams_alive(), 0u);
  }
}

TEST(AudioRecorder, StopWithoutAThreadFailsAtOnce) {
  Take take;
  auto result = stop_within(take.recorder, kPromptly);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Timeout waiting for audio data");
  EXPECT_FALSE(take.recorder.is_recording());
  EXPECT_FALSE(take.recorder.has_min_duration());
  // A second stop is accepted again.
  EXPECT_EQ(stop_within(take.recorder, kPromptly).error(), "Timeout waiting for audio data");
}

TEST(AudioRecorder, StopReturnsTheWholeTakeAndEndsThePcmStreamAfterTheFlush) {
  LogCapture log;
  Take take;
  constexpr std::size_t kBuffers = 10;
  constexpr std::size_t kFrames = 480;
  take.host->set_input(mono_f32(kBuffers, kFrames, 0.25f));
  take.start();
  ASSERT_TRUE(wait_until([&] { return take.recorder.is_recording(); }, kDeadline));
  // Waits until every buffer has arrived, so the take is complete when stop runs.
  ASSERT_TRUE(wait_until([&] { return take.host->input_buffers_delivered() == kBuffers; }, kDeadline));
  EXPECT_TRUE(log.has("[INFO] Audio stream started (48000 Hz, 1 ch)"));

  auto result = take.recorder.stop();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->rate, 48000u);
  EXPECT_EQ(result->samples, std::vector<float>(kBuffers * kFrames, 0.25f));
  EXPECT_FALSE(take.recorder.is_recording());
  EXPECT_FALSE(take.recorder.has_min_duration());

  // The stream has already ended when stop returns: everything is queued, then the end.
  std::vector<PcmMessage> messages;
  for (;;) {
    auto m = take.pcm->try_recv();
    if (!m) {
      EXPECT_EQ(m.error(), RecvError::Disconnected);
      break;
    }
    messages.push_back(std::move(*m));
  }
  // 4800 samples: four whole blocks and a flushed fifth, 341 or 342 frames each.
  ASSERT_FALSE(messages.empty());
  std::size_t bytes = 0;
  for (const auto& m : messages) bytes += m.size();
  // Two bytes per frame. 4800 = 4 × 1024 + 704, so five blocks come out, the fifth by flush.
  EXPECT_GE(bytes, 2u * (5 * 341));
  EXPECT_LE(bytes, 2u * (5 * 342));
  // Level events at each 512 boundary passed: totals 960, 1440, ... (every chunk that crosses one).
  std::size_t crossings = 0;
  // A chunk crossed a 512 boundary when the total modulo 512 is below 480. Totals 480 to 4800 give
  // 9 crossings: every total except the first 480.
  for (std::size_t total = kFrames; total <= kBuffers * kFrames; total += kFrames) {
    if (total % LEVEL_WINDOW < kFrames) ++crossings;
  }
  EXPECT_EQ(take.events->events().size(), crossings);
  EXPECT_EQ(take.host->streams_alive(), 0u);
}

TEST(AudioRecorder, BuildsTheStreamOnTheDeviceConfigurationWithItsSampleType) {
  struct Case {
    StreamConfig config;
    FakeBuffer buffer;
    const char* type;
    std::vector<float> mono;
  };
  const Case cases[] = {
      {{44100, 2, SampleFormat::I16}, std::vector<std::int16_t>{16384, 0, -32768, 0}, "i16", {0.25f, -0.5f}},
      {{16000, 1, SampleFormat::U16}, std::vector<std::uint16_t>{0, 32768}, "u16", {-1.0f, 0.0f}},
      {{96000, 2, SampleFormat::I32}, std::vector<std::int32_t>{1 << 30, 1 << 30}, "i32", {0.5f}},
      {{48000, 2, SampleFormat::F32}, std::vector<float>{0.5f, -0.5f}, "f32", {0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Take take;
    FakeDeviceScript s;
    s.config = c.config;
    s.input_buffers = {c.buffer};
    take.host->set_input(s);
    // No sink, so only the returned take is checked.
    take.start(false);
    ASSERT_TRUE(wait_until([&] { return take.host->input_buffers_delivered() == 1; }, kDeadline));
    auto result = take.recorder.stop();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->samples, c.mono);
    EXPECT_EQ(result->rate, c.config.sample_rate);
    EXPECT_EQ(take.host->last_stream_config(), c.config);
    EXPECT_EQ(take.host->last_stream_type(), c.type);
  }
}

TEST(AudioRecorder, CancelDiscardsTheTakeWithoutAFinalMessage) {
  Take take;
  take.host->set_input(mono_f32(3, 300, 0.1f));  // less than one block: nothing is streamed before the end
  take.start();
  ASSERT_TRUE(wait_until([&] { return take.host->input_buffers_delivered() == 3; }, kDeadline));
  ASSERT_TRUE(take.recorder.is_recording());
  take.recorder.cancel();
  EXPECT_FALSE(take.recorder.is_recording());
  EXPECT_FALSE(take.recorder.has_min_duration());
  // The sink closes with no message: cancel sends no flush, and 900 samples never filled a block.
  EXPECT_TRUE(take.messages_until_end().empty());
  EXPECT_EQ(take.host->streams_alive(), 0u);
  // Nothing is left to stop.
  EXPECT_EQ(stop_within(take.recorder, kPromptly).error(), "Timeout waiting for audio data");
}

// cancel during the opening is ignored, so the take later records both buffers: 2 × 256 = 512
// samples.
TEST(AudioRecorder, CancelWhileOpeningDoesNothingAndTheTakeGoesOn) {
  Take take;
  take.host->set_input(mono_f32(2, 256, 0.1f));
  take.host->hold_opening();
  take.start();
  ASSERT_TRUE(wait_until([&] { return take.host->opening_waiting(); }, kDeadline));
  take.recorder.cancel();  // not recording yet: sends nothing, joins nothing
  take.host->release_opening();
  ASSERT_TRUE(wait_until([&] { return take.recorder.is_recording(); }, kDeadline));
  ASSERT_TRUE(wait_until([&] { return take.host->input_buffers_delivered() == 2; }, kDeadline));
  auto result = take.recorder.stop();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->samples.size(), 512u);
}

TEST(AudioRecorder, StopDuringOpeningIsAnsweredAfterTheFirstPassAndASecondStopIsRefused) {
  Take take;
  take.host->set_input(mono_f32(4, 256, 0.1f));
  take.host->hold_opening();
  take.start();
  ASSERT_TRUE(wait_until([&] { return take.host->opening_waiting(); }, kDeadline));
  test::Background<StopResult> first([&] { return take.recorder.stop(); });
  test::Background<StopResult> second([&] { return take.recorder.stop(); });
  // Whichever call came second is refused at once while the other waits for the opening.
  ASSERT_TRUE(wait_until([&] { return first.ready() || second.ready(); }, kDeadline));
  auto& refused_call = first.ready() ? first : second;
  auto& waiting_call = first.ready() ? second : first;
  auto refused = refused_call.get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Already stopping");
  EXPECT_FALSE(waiting_call.ready());
  take.host->release_opening();
  ASSERT_TRUE(waiting_call.wait_for(kDeadline));
  auto result = waiting_call.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->rate, 48000u);
  // stop is answered after the first pass of the capture loop, which may run before any buffer has
  // arrived.
  EXPECT_LE(result->samples.size(), 4u * 256);  // what had arrived by the first pass, possibly nothing
  EXPECT_FALSE(take.recorder.is_recording());
  // The PCM stream got its flush message and ended.
  EXPECT_GE(take.messages_until_end().size(), 1u);
  // stopping is reset: the next stop is accepted (and finds no thread).
  EXPECT_EQ(stop_within(take.recorder, kPromptly).error(), "Timeout waiting for audio data");
}

// A device that takes seconds to open (a Bluetooth headset): the take was given up meanwhile, and
// once the device is open nothing is recorded.
TEST(AudioRecorder, AbandonedWhileTheDeviceOpensRecordsNothing) {
  LogCapture log;
  Take take;
  take.host->set_input(mono_f32(4, 256, 0.1f));
  take.host->hold_opening();
  take.start();
  ASSERT_TRUE(wait_until([&] { return take.host->opening_waiting(); }, kDeadline));
  // capture_running is already true while the device is still opening.
  EXPECT_TRUE(take.recorder.capture_running());
  take.recorder.abandon();
  take.host->release_opening();
  EXPECT_TRUE(take.messages_until_end().empty());
  ASSERT_TRUE(wait_until([&] { return !take.recorder.capture_running(); }, kDeadline));
  EXPECT_FALSE(take.recorder.is_recording());
  EXPECT_FALSE(take.recorder.has_min_duration());
  EXPECT_TRUE(log.has("Audio capture dropped: the take ended while the device was opening")) << log.text();
  EXPECT_FALSE(log.has("Audio stream started"));
  EXPECT_EQ(take.host->streams_alive(), 0u);
  // Abandoning is not an opening failure, so the starter is told nothing.
  EXPECT_TRUE(take.reported().empty());
}

TEST(AudioRecorder, AbandonWhileRecordingEndsTheTake) {
  Take take;
  take.host->set_input(mono_f32(2, 256, 0.1f));
  take.start();
  ASSERT_TRUE(wait_until([&] { return take.recorder.is_recording(); }, kDeadline));
  take.recorder.abandon();
  ASSERT_TRUE(wait_until([&] { return !take.recorder.capture_running(); }, kDeadline));
  EXPECT_FALSE(take.recorder.is_recording());
  take.messages_until_end();
}

// An event sink whose emission throws, as a library may deep inside the capture loop.
class ThrowingEvents final : public EventSink {
 public:
  // Every emission throws, so the first level event fails inside the capture loop.
  void emit(std::string_view, std::string) override { throw std::runtime_error("sink exploded"); }
};

TEST(AudioRecorder, ALibraryExceptionInTheCaptureThreadLeavesTheRecorderIdleForTheNextTake) {
  LogCapture log;
  auto host = std::make_shared<FakeAudioHost>();
  host->set_input(mono_f32(4, 512, 0.3f));
  AudioRecorder recorder(host);
  // No sink and no failure callback. The exception is caught and logged by the capture thread.
  recorder.start(std::make_shared<ThrowingEvents>(), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return log.has("Capture thread failed: sink exploded"); }, kDeadline)) << log.text();
  ASSERT_TRUE(wait_until([&] { return !recorder.capture_running(); }, kDeadline));
  EXPECT_FALSE(recorder.is_recording());
  EXPECT_FALSE(recorder.has_min_duration());
  // The next take records.
  const auto before = host->input_buffers_delivered();
  recorder.start(std::make_shared<RecordingEvents>(), std::nullopt);
  ASSERT_TRUE(wait_until([&] { return recorder.is_recording(); }, kDeadline));
  ASSERT_TRUE(wait_until([&] { return host->input_buffers_delivered() >= before + 4; }, kDeadline));
  auto result = recorder.stop();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->samples.size(), 4u * 512);
}

// A second start while recording drops its sink at once: the receiver sees Disconnected within
// kPromptly, and no second stream is built.
TEST(AudioRecorder, StartWhileRecordingDropsTheNewSinkAndLeavesTheTakeAlone) {
  Take take;
  take.host->set_input(mono_f32(2, 512, 0.3f));
  take.start();
  ASSERT_TRUE(wait_until([&] { return take.host->input_buffers_delivered() == 2; }, kDeadline));
  ASSERT_TRUE(take.recorder.is_recording());

  auto [tx, rx] = make_channel<PcmMessage>();
  take.recorder.start(take.events, std::move(tx));
  auto end = rx.recv_for(kPromptly);
  ASSERT_FALSE(end.has_value());
  EXPECT_EQ(end.error(), RecvError::Disconnected);
  EXPECT_TRUE(take.recorder.is_recording());
  EXPECT_EQ(take.host->streams_built(), 1u);

  auto result = take.recorder.stop();
  ASSERT_TRUE(result.has_value()) << result.error();
  // Only the first take's two buffers: 2 × 512.
  EXPECT_EQ(result->samples.size(), 1024u);
  EXPECT_FALSE(take.messages_until_end().empty());
}

// The stream error is only logged. Both buffers still arrive, 2 × 400 = 800 samples.
TEST(AudioRecorder, StreamErrorsAreLoggedAndTheTakeGoesOn) {
  LogCapture log;
  Take take;
  auto script = mono_f32(2, 400, 0.2f);
  script.stream_errors = {"device unplugged"};
  take.host->set_input(script);
  take.start(false);
  ASSERT_TRUE(wait_until([&] { return log.has("[ERROR] Audio stream error: device unplugged"); }, kDeadline));
  EXPECT_TRUE(take.recorder.is_recording());
  auto result = take.recorder.stop();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->samples.size(), 800u);
}

TEST(AudioRecorder, HasMinDurationOnlyWhileRecording) {
  Take take;
  EXPECT_FALSE(take.recorder.has_min_duration());
  take.host->set_input(mono_f32(1, 16, 0.0f));
  take.start(false);
  // Sixteen samples at 48000 Hz are far below 150 ms of audio, so the check turning true shows it
  // uses elapsed time, not sample count.
  ASSERT_TRUE(wait_until([&] { return take.recorder.has_min_duration(); }, kDeadline));
  ASSERT_TRUE(take.recorder.stop().has_value());
  EXPECT_FALSE(take.recorder.has_min_duration());
}

TEST(MinDurationReached, ComparesTheElapsedTimeWith150Milliseconds) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(min_duration_reached(std::nullopt, t0));
  EXPECT_FALSE(min_duration_reached(t0, t0 + 149ms));
  EXPECT_TRUE(min_duration_reached(t0, t0 + 150ms));
  EXPECT_TRUE(min_duration_reached(t0, t0 + 10s));
  // A time before the start counts as not reached.
  EXPECT_FALSE(min_duration_reached(t0, t0 - 1ms));
}

// The recorder's destructor ends the take: the sink disconnects and the stream is closed.
TEST(AudioRecorder, DestroyingTheRecorderEndsARunningTake) {
  auto host = std::make_shared<FakeAudioHost>();
  host->set_input(mono_f32(1, 64, 0.0f));
  auto [tx, rx] = make_channel<PcmMessage>();
  {
    AudioRecorder recorder(host);
    recorder.start(std::make_shared<RecordingEvents>(), std::move(tx));
    ASSERT_TRUE(wait_until([&] { return recorder.is_recording(); }, kDeadline));
  }
  EXPECT_EQ(rx.recv_for(kPromptly).error(), RecvError::Disconnected);
  EXPECT_EQ(host->streams_alive(), 0u);
}

}  // namespace
}  // namespace velloquent::audio
