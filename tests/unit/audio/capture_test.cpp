/*
 * Unit tests for the capture path, one stage at a time. capture_callback turns device samples of
 * each type into mono float chunks and sends them over a channel. drain_captured_audio moves those
 * chunks into the take, raises one "audio-level" event when a 512-sample boundary is crossed and,
 * when a PCM sink exists, queues the same samples in pending. stream_resampled_chunks runs pending
 * through a SincResampler in whole BLOCK_FRAMES blocks and sends 16-bit PCM messages. Each helper
 * builds fresh channels and resamplers, so no state carries from one check to the next.
 */
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "test_helpers.h"

namespace velloquent::audio {
namespace {

using test::RecordingEvents;

// Runs a single callback call and returns the one chunk it sent. If no chunk arrived, the test
// fails and an empty chunk is returned, so the caller's equality check still runs.
template <class T>
CaptureChunk convert(std::vector<T> samples, std::uint16_t channels) {
  auto [tx, rx] = make_channel<CaptureChunk>();
  capture_callback<T> cb{std::make_shared<Sender<CaptureChunk>>(std::move(tx)), channels};
  cb(std::span<const T>(samples));
  auto chunk = rx.try_recv();
  EXPECT_TRUE(chunk.has_value());
  return chunk.value_or(CaptureChunk{});
}

TEST(CaptureCallback, ConvertsEachSampleTypeAndMixesFramesToMono) {
  EXPECT_EQ(convert<float>({0.5f, -2.0f, 2.0f}, 1), (CaptureChunk{0.5f, -2.0f, 2.0f}));
  // Integers are scaled by 2^31: 1<<30 becomes 0.5, and the most negative value becomes exactly
  // -1.0.
  EXPECT_EQ(convert<std::int32_t>({1 << 30, std::numeric_limits<std::int32_t>::min()}, 1),
            (CaptureChunk{0.5f, -1.0f}));
  // Scaled by 32768: 16384 becomes 0.5 and -32768 becomes -1.0.
  EXPECT_EQ(convert<std::int16_t>({16384, -32768, 0}, 1), (CaptureChunk{0.5f, -1.0f, 0.0f}));
  // Unsigned samples are centred on 32768 first: (49152 - 32768) / 32768 = 0.5, and 0 becomes
  // -1.0.
  EXPECT_EQ(convert<std::uint16_t>({0, 32768, 49152}, 1), (CaptureChunk{-1.0f, 0.0f, 0.5f}));
  // Frames of N channels: the sum in channel order divided by N; a trailing partial frame is dropped.
  EXPECT_EQ(convert<float>({0.5f, -0.5f, 0.25f, 0.75f, 0.9f}, 2), (CaptureChunk{0.0f, 0.5f}));
  // Three channels: (16384 + 0 - 16384) / 3 gives 0, and three times 8192 gives 0.75 / 3 = 0.25.
  EXPECT_EQ(convert<std::int16_t>({16384, 0, -16384, 8192, 8192, 8192}, 3), (CaptureChunk{0.0f, 0.25f}));
  // A lone sample with two channels makes no frame, but an empty chunk is still sent, as convert
  // requires a chunk.
  EXPECT_EQ(convert<float>({0.5f}, 2), CaptureChunk{});
}

// The receiver is destroyed before the callback runs, so its send fails and the callback has to
// ignore that.
TEST(CaptureCallback, DropsTheChunkQuietlyOnceTheCaptureThreadIsGone) {
  auto [tx, rx] = make_channel<CaptureChunk>();
  capture_callback<float> cb{std::make_shared<Sender<CaptureChunk>>(std::move(tx)), 1};
  { auto gone = std::move(rx); }
  const std::vector<float> samples(64, 0.1f);
  cb(std::span<const float>(samples));  // must not block or throw
}

// Feeds chunks of the given sizes and returns the take length after each chunk that raised an event.
std::vector<std::size_t> level_totals(const std::vector<std::size_t>& sizes, bool with_sink) {
  auto [tx, rx] = make_channel<CaptureChunk>();
  std::vector<float> take;
  std::vector<float> pending;
  RecordingEvents events;
  std::optional<PcmSender> sink;
  std::optional<PcmReceiver> sink_rx;
  if (with_sink) {
    auto [s, r] = make_channel<PcmMessage>();
    sink.emplace(std::move(s));
    sink_rx.emplace(std::move(r));
  }
  std::vector<std::size_t> totals;
  // Each chunk is sent and then drained at once, so every drain call sees exactly one chunk.
  for (const std::size_t n : sizes) {
    tx.send(CaptureChunk(n, 0.25f));
    const std::size_t before = events.events().size();
    drain_captured_audio(sink, rx, take, pending, events);
    if (events.events().size() > before) {
      EXPECT_EQ(events.events().size(), before + 1);
      totals.push_back(take.size());
    }
  }
  // With a sink, drain only queues samples, so pending holds every sample of the take; without a
  // sink nothing is queued.
  EXPECT_EQ(pending.size(), with_sink ? take.size() : 0u);
  for (const auto& [name, payload] : events.events()) {
    EXPECT_EQ(name, "audio-level");
    EXPECT_EQ(payload, "0.25");
  }
  return totals;
}

// Trace for {480, 480, 480}: the take reaches 480, then 960 (crossing 512), then 1440 (crossing
// 1024). For {2000, 0, 10} the first chunk crosses three boundaries but raises one event, and 2010
// crosses none.
TEST(DrainCapturedAudio, LevelEventsFollowThe512SampleCadence) {
  struct Case {
    std::vector<std::size_t> sizes;
    std::vector<std::size_t> event_totals;
  };
  const Case cases[] = {
      {{256, 256, 256, 256, 256, 256}, {512, 1024, 1536}},
      {{480, 480, 480}, {960, 1440}},
      {{100, 100, 100, 100, 100, 100, 100}, {600}},
      {{511}, {}},
      {{512}, {512}},
      {{2000, 0, 10}, {2000}},  // at most one event per chunk
      {{0, 0}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(level_totals(c.sizes, true), c.event_totals);
    // Without a sink the take and the events are the same and nothing waits for resampling.
    EXPECT_EQ(level_totals(c.sizes, false), c.event_totals);
  }
}

TEST(DrainCapturedAudio, LevelCoversTheLast512SamplesAndIsLimitedToOne) {
  std::vector<float> take(600, 0.0f);
  // Samples 89..600 (1-based) form the window; put energy only there.
  for (std::size_t i = 88; i < 600; ++i) take[i] = 0.5f;
  // 600 - 512 = 88, so the window is indices 88..599, and a constant 0.5 there gives 0.5.
  EXPECT_FLOAT_EQ(level_of_tail(take), 0.5f);
  take[87] = 1.0f;  // just outside the window
  EXPECT_FLOAT_EQ(level_of_tail(take), 0.5f);

  auto [tx, rx] = make_channel<CaptureChunk>();
  std::vector<float> all;
  std::vector<float> pending;
  RecordingEvents events;
  // A chunk of 2.0 gives the payload "1" because the level is limited, while the take keeps 2.0.
  tx.send(CaptureChunk(512, 2.0f));
  drain_captured_audio(std::nullopt, rx, all, pending, events);
  ASSERT_EQ(events.events().size(), 1u);
  EXPECT_EQ(events.events()[0].second, "1");
  EXPECT_EQ(all, CaptureChunk(512, 2.0f));  // the take keeps the values unchanged
  EXPECT_TRUE(pending.empty());
}

TEST(LevelPayload, IsTheShortestDecimalOfTheFloat) {
  // level_payload prints the shortest decimal that reads back as the same float, such as
  // 0.33333334f below, not a fixed number of digits.
  EXPECT_EQ(level_payload(0.1f), "0.1");
  EXPECT_EQ(level_payload(1.0f), "1");
  EXPECT_EQ(level_payload(0.0f), "0");
  EXPECT_EQ(level_payload(0.33333334f), "0.33333334");
}

TEST(Pcm16Sample, ClampsScalesAndRoundsHalfAway) {
  struct Case {
    float in;
    std::int16_t out;
  };
  // Scaled by 32767 and limited to ±32767, never -32768. 0.5 × 32767 = 16383.5 rounds away from
  // zero to 16384, and NaN becomes 0.
  for (const auto& c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.5f, 16384}, Case{-0.5f, -16384},
                        Case{1.5f, 32767}, Case{-7.0f, -32767}, Case{NAN, 0}, Case{0.0f, 0}}) {
    EXPECT_EQ(pcm16_sample(c.in), c.out) << c.in;
  }
}

// Everything the sink received from one call, and what remained in pending afterwards.
struct StreamRun {
  std::vector<PcmMessage> messages;
  std::vector<float> pending_after;
};

// Fills n samples with a 0.5-amplitude sine, so each block differs and a block taken from the
// wrong place changes the bytes.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.5f;
  return v;
}

// One stream_resampled_chunks call with the ratio TARGET_RATE / rate, on ramp(pending_count); it
// collects every message the call sent.
StreamRun stream(std::size_t pending_count, bool flush, std::uint32_t rate = 48000) {
  auto r = SincResampler::create(static_cast<double>(TARGET_RATE) / rate);
  auto [tx, rx] = make_channel<PcmMessage>();
  std::optional<PcmSender> sink(std::move(tx));
  auto pending = ramp(pending_count);
  stream_resampled_chunks(*r, r->output_bound(), pending, sink, flush);
  StreamRun run;
  while (auto m = rx.try_recv()) run.messages.push_back(std::move(*m));
  run.pending_after = pending;
  return run;
}

// What a fresh resampler makes of the given zero-padded blocks, as PCM bytes.
PcmMessage expected_pcm(const std::vector<std::vector<float>>& blocks, std::uint32_t rate = 48000) {
  auto r = SincResampler::create(static_cast<double>(TARGET_RATE) / rate);
  PcmMessage bytes;
  std::vector<float> out(r->output_bound());
  for (auto block : blocks) {
    // Zero-pads each block to BLOCK_FRAMES, the same way a flush completes the last partial block.
    block.resize(BLOCK_FRAMES, 0.0f);
    const auto n = r->process(block, out);
    for (std::size_t i = 0; i < *n; ++i) {
      // The cast to uint16 keeps the two's-complement bits. The low byte is pushed first, giving
      // little-endian order.
      const auto v = static_cast<std::uint16_t>(pcm16_sample(out[i]));
      bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  }
  return bytes;
}

TEST(StreamResampledChunks, ProcessesWholeBlocksOrFlushesEverythingInOneMessage) {
  const auto src = ramp(2500);
  auto part = [&](std::size_t from, std::size_t to) {
    return std::vector<float>(src.begin() + static_cast<std::ptrdiff_t>(from),
                              src.begin() + static_cast<std::ptrdiff_t>(to));
  };
  {
    SCOPED_TRACE("flush with nothing pending: one empty message");
    const auto run = stream(0, true);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_TRUE(run.messages[0].empty());
  }
  {
    // 300 + 724 = 1024, one BLOCK_FRAMES block.
    SCOPED_TRACE("flush with 300 pending: one block of 300 samples and 724 zeros");
    const auto run = stream(300, true);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], expected_pcm({part(0, 300)}));
    EXPECT_TRUE(run.pending_after.empty());
  }
  {
    SCOPED_TRACE("flush with 1500 pending: 1024, then 476 and 548 zeros, in one message");
    const auto run = stream(1500, true);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], expected_pcm({part(0, 1024), part(1024, 1500)}));
    EXPECT_TRUE(run.pending_after.empty());
  }
  {
    // 2500 = 2 × 1024 + 452. Without a flush, only whole blocks are sent and the remainder stays
    // in pending.
    SCOPED_TRACE("2500 pending without flush: two blocks in one message, 452 stay");
    const auto run = stream(2500, false);
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], expected_pcm({part(0, 1024), part(1024, 2048)}));
    EXPECT_EQ(run.pending_after, part(2048, 2500));
  }
  {
    SCOPED_TRACE("less than a block without flush: nothing sent");
    const auto run = stream(1000, false);
    EXPECT_TRUE(run.messages.empty());
    EXPECT_EQ(run.pending_after.size(), 1000u);
  }
}

TEST(StreamResampledChunks, MessagesAreLittleEndianSixteenBit) {
  auto r = SincResampler::create(1.0);
  auto [tx, rx] = make_channel<PcmMessage>();
  std::optional<PcmSender> sink(std::move(tx));
  // A constant well inside the passband reaches the output once the filter has filled.
  std::vector<float> pending(4 * BLOCK_FRAMES, 0.5f);
  stream_resampled_chunks(*r, r->output_bound(), pending, sink, false);
  auto m = rx.try_recv();
  ASSERT_TRUE(m.has_value());
  // A 16 kHz device still yields 1024 frames per block, delayed by the filter.
  ASSERT_EQ(m->size(), 2 * 4 * BLOCK_FRAMES);
  std::int16_t last = 0;
  std::memcpy(&last, m->data() + m->size() - 2, 2);
  // 0.5 × 32767 rounds to 16384. The margin allows for filter ripple.
  EXPECT_NEAR(last, 16384, 8);
  // The last byte of the message is the high byte of the last sample, which confirms little-endian
  // order.
  EXPECT_EQ((*m)[m->size() - 1], static_cast<std::uint8_t>(static_cast<std::uint16_t>(last) >> 8));
}

// 3000 = 2 × 1024 + 952. Without a sink even the 952 samples left over are cleared, not kept for a
// later block.
TEST(StreamResampledChunks, WithoutASinkOnlyEmptiesThePendingSamples) {
  auto r = SincResampler::create(1.0 / 3.0);
  std::optional<PcmSender> none;
  auto pending = ramp(3000);
  stream_resampled_chunks(*r, r->output_bound(), pending, none, false);
  EXPECT_TRUE(pending.empty());
}

}  // namespace
}  // namespace velloquent::audio
