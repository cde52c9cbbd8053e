// Capture pipeline benchmark: the capture thread's CPU time per second of captured audio (drain,
// level events, resampling to 16 kHz, PCM conversion) against the real-time budget of one core, once
// as the bare work and once as a whole take through the recorder with a device delivering in real time.
#include <fmt/format.h>
#include <sys/resource.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "audio/capture.h"
#include "audio/recorder.h"
#include "platform/fake/audio_fake.h"

namespace {

using namespace velloquent::audio;
using Clock = std::chrono::steady_clock;

constexpr double kWorkSeconds = 60.0;      // audio pushed through the bare pipeline
constexpr double kTakeSeconds = 3.0;       // length of the real-time take
constexpr std::size_t kDeviceFrames = 480;  // one 10 ms device period at 48 kHz

// CPU share of the anchor run (wake-ups alone), for the take's ratio.
double g_anchor_share = 0.0;

class NullEvents final : public EventSink {
 public:
  void emit(std::string_view, std::string payload) override { bytes += payload.size(); }
  std::size_t bytes = 0;
};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  return secs(ru.ru_utime) + secs(ru.ru_stime);
}

std::vector<std::int16_t> device_period(std::size_t index, std::uint16_t channels) {
  std::vector<std::int16_t> b(kDeviceFrames * channels);
  for (std::size_t i = 0; i < kDeviceFrames; ++i) {
    const double t = static_cast<double>(index * kDeviceFrames + i) / 48000.0;
    const auto v = static_cast<std::int16_t>(8000.0 * std::sin(2 * 3.14159265 * 440.0 * t));
    for (std::size_t c = 0; c < channels; ++c) b[i * channels + c] = v;
  }
  return b;
}

// The capture thread's per-pass work, with the device callback's conversion, as fast as it goes.
void bare_work(std::uint16_t channels) {
  auto [tx, rx] = make_channel<CaptureChunk>();
  capture_callback<std::int16_t> callback{std::make_shared<Sender<CaptureChunk>>(std::move(tx)), channels};
  auto [pcm_tx, pcm_rx] = make_channel<PcmMessage>();
  std::optional<PcmSender> sink(std::move(pcm_tx));
  auto resampler = SincResampler::create(16000.0 / 48000.0);
  NullEvents events;
  std::vector<float> take;
  std::vector<float> pending;
  pending.reserve(PENDING_CAPACITY);
  const auto periods = static_cast<std::size_t>(kWorkSeconds * 48000.0 / kDeviceFrames);
  std::vector<std::vector<std::int16_t>> buffers;
  for (std::size_t i = 0; i < 100; ++i) buffers.push_back(device_period(i, channels));

  double callback_cpu = 0.0;
  double thread_cpu = 0.0;
  std::size_t pcm_bytes = 0;
  for (std::size_t p = 0; p < periods; ++p) {
    const double t0 = thread_cpu_seconds();
    callback(std::span<const std::int16_t>(buffers[p % buffers.size()]));
    const double t1 = thread_cpu_seconds();
    drain_captured_audio(sink, rx, take, pending, events);
    if (pending.size() >= BLOCK_FRAMES) {
      stream_resampled_chunks(*resampler, resampler->output_bound(), pending, sink, false);
    }
    const double t2 = thread_cpu_seconds();
    callback_cpu += t1 - t0;
    thread_cpu += t2 - t1;
    while (auto m = pcm_rx.try_recv()) pcm_bytes += m->size();
  }
  const double audio_seconds = static_cast<double>(periods * kDeviceFrames) / 48000.0;
  fmt::print("capture work, 48 kHz {} ch, {:.0f} s of audio: capture thread {:.3f} ms CPU per second of audio "
             "({:.4f}% of one core, goal < 1%), device callback {:.3f} ms per second ({:.4f}%); {} PCM bytes\n",
             channels, audio_seconds, 1e3 * thread_cpu / audio_seconds, 100.0 * thread_cpu / audio_seconds,
             1e3 * callback_cpu / audio_seconds, 100.0 * callback_cpu / audio_seconds, pcm_bytes);
}

// A whole take through the recorder: the device delivers one period every 10 ms and the capture
// thread polls its control channel every 5 ms, as in use. The process's CPU time over the take's wall
// time covers the capture thread with its wake-ups and the scripted device's thread.
void realtime_take(std::uint16_t channels) {
  namespace fake = velloquent::platform::fake;
  auto host = std::make_shared<fake::FakeAudioHost>();
  fake::FakeDeviceScript script;
  script.config = velloquent::platform::StreamConfig{48000, channels, velloquent::platform::SampleFormat::I16};
  const auto periods = static_cast<std::size_t>(kTakeSeconds * 48000.0 / kDeviceFrames);
  for (std::size_t i = 0; i < periods; ++i) script.input_buffers.emplace_back(device_period(i, channels));
  script.input_period = std::chrono::microseconds(1'000'000 * kDeviceFrames / 48000);
  host->set_input(script);

  AudioRecorder recorder(host);
  auto [pcm_tx, pcm_rx] = make_channel<PcmMessage>();
  recorder.start(std::make_shared<NullEvents>(), std::move(pcm_tx));
  while (!recorder.is_recording()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double cpu0 = process_cpu_seconds();
  const auto wall0 = Clock::now();
  // Sleep through the take so that this thread's own wake-ups stay out of the figure.
  std::this_thread::sleep_for(std::chrono::duration<double>(kTakeSeconds));
  while (host->input_buffers_delivered() < periods) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const double cpu = process_cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const auto take = recorder.stop();
  std::size_t pcm_bytes = 0;
  while (auto m = pcm_rx.try_recv()) pcm_bytes += m->size();
  fmt::print("real-time take, 48 kHz {} ch, {:.1f} s: {:.3f} ms CPU per second ({:.3f}% of one core, goal < 1%), "
             "ratio to the wake-up anchor {:.2f}; {} samples, {} PCM bytes\n",
             channels, wall, 1e3 * cpu / wall, 100.0 * cpu / wall, (cpu / wall) / g_anchor_share,
             take ? take->samples.size() : 0, pcm_bytes);
}

// The anchor for the take: the same two threads' wake-ups with no audio work at all, a device thread
// every 10 ms and a poller every CONTROL_POLL. On a virtual machine these wake-ups dominate.
void wakeups_alone() {
  auto [tx, rx] = make_channel<int>();
  std::atomic<bool> done{false};
  const double cpu0 = process_cpu_seconds();
  const auto wall0 = Clock::now();
  std::thread device([&, tx = std::move(tx)]() mutable {
    auto next = Clock::now();
    const auto periods = static_cast<std::size_t>(kTakeSeconds * 48000.0 / kDeviceFrames);
    for (std::size_t i = 0; i < periods; ++i) {
      next += std::chrono::microseconds(1'000'000 * kDeviceFrames / 48000);
      std::this_thread::sleep_until(next);
      tx.send(static_cast<int>(i));
    }
    done = true;
  });
  auto [ctl_tx, ctl_rx] = make_channel<int>();
  std::thread poller([&, ctl_rx = std::move(ctl_rx)]() mutable {
    while (!done) {
      while (rx.try_recv()) {
      }
      (void)ctl_rx.recv_for(CONTROL_POLL);
    }
  });
  device.join();
  poller.join();
  const double cpu = process_cpu_seconds() - cpu0;
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  g_anchor_share = cpu / wall;
  fmt::print("anchor: the same wake-ups without audio work, {:.1f} s: {:.3f} ms CPU per second ({:.3f}% of one core)\n",
             wall, 1e3 * cpu / wall, 100.0 * cpu / wall);
}

}  // namespace

int main() {
  bare_work(1);
  bare_work(2);
  wakeups_alone();
  realtime_take(1);
  realtime_take(2);
  return 0;
}
