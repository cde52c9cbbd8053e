// Two figures of a take on the headless shell with the fake platform, the real recorder on a scripted
// audio host, the real recognition session against the local service over TLS and the real history:
//  1. release to the first keystroke of the text, minus the fixed focus pause, against an anchor
//     thread that only sleeps that pause (the overhead the system adds; goal under 20 ms);
//  2. key down to the first PCM frame at the service, minus the time the device delivered its first
//     buffer, against one 1024-frame block at 48 kHz (goal: within one block, cues off);
//  3. key down to the first PCM frame at the service itself, with a clipboard owner that answers at
//     once and with one that answers its targets and never the data (a hung application), against
//     the 300 ms within which the first audio must arrive whatever the owner does.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/recorder.h"
#include "base/log.h"
#include "dictation/context.h"
#include "dictation/delivery.h"
#include "dictation/platform_binding.h"
#include "dictation/take_end.h"
#include "dictation/take_start.h"
#include "dictation/take_state.h"
#include "dictation/threads.h"
#include "history/history.h"
#include "peer/service/test_peer.h"
#include "platform/fake/audio_fake.h"
#include "platform/fake/platform_fake.h"
#include "shell/headless/headless_app.h"
#include "support/process.h"

namespace {

namespace vd = velloquent::dictation;
namespace vp = velloquent::platform;
namespace peer = velloquent::testing::peer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kTakes = 20;
constexpr double kBlockMs = 1024.0 * 1000.0 / 48000.0;
constexpr double kFirstAudioGoalMs = 300.0;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Stats {
  double median;
  double p99;
};
Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) {
    return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
  };
  return {at(0.5), at(0.99)};
}

}  // namespace

int main() {
  velloquent::testing::TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  velloquent::base::set_log_stdout(false);

  const json started = {{"event", "TranscriptionStarted"}, {"task_id", "t"}};
  const json sentence = {{"event", "SentenceEnd"}, {"result", {{"result", "Bench."}}}};
  const json completed = {{"event", "TranscriptionCompleted"}};
  const json script = {
      {"rules",
       {{{"when", {{"request", "StartTranscription"}}}, {"do", {{{"send", started}}}}},
        {{"when", {{"request", "StopTranscription"}}}, {"do", {{{"send", sentence}}, {{"send", completed}}}}}}}};
  const auto cert = peer::make_self_signed_certificate();
  peer::Peer service(script, cert);
  velloquent::testing::write_file(home.path() / "ca.pem", cert.cert_pem);
  ::setenv("VELLOQUENT_CA_FILE", (home.path() / "ca.pem").c_str(), 1);
  ::setenv("VELLOQUENT_HOST_DEFAULT", service.host().c_str(), 1);

  vp::fake::FakePlatform fake;
  fake.workspace->frontmost = 1;
  fake.workspace->running = {1};
  auto host = std::make_shared<vp::fake::FakeAudioHost>();
  vp::fake::FakeDeviceScript input;
  for (int i = 0; i < 20; ++i) input.input_buffers.emplace_back(std::vector<float>(1024, 0.02f));
  host->set_input(input);

  std::vector<double> release_overhead;
  std::vector<double> anchor_overhead;
  std::vector<double> first_frame_after_buffer;
  // Key down to the first PCM frame at the service, by the clipboard owner's behaviour.
  std::vector<double> first_frame_normal_owner;
  std::vector<double> first_frame_stalled_owner;
  fake.pasteboard->put({{"UTF8_STRING", {'m', 'i', 'n', 'e'}}, {"text/html", {'<', 'b', '>'}}});
  {
    velloquent::shell::headless::HeadlessApp app;
    app.state().manage(fake.bundle());
    app.state().manage<vp::AudioHost>(host);
    auto recorder = std::make_shared<velloquent::audio::AudioRecorder>(host);
    app.state().manage(recorder);
    auto history = velloquent::history::HistoryManager::open(home.path() / ".velloquent");
    if (!history) return 1;
    app.state().manage(*history);
    if (!vd::manage_dictation(app, vd::make_services(app))) return 2;

    for (int take = 0; take < 2 * kTakes; ++take) {
      // The second half of the takes: the owner answers the backup's targets and never its data.
      const bool stalled = take >= kTakes;
      fake.pasteboard->hold_data(stalled);
      const auto keys_before = fake.keyboard.entries().size();
      const auto buffers_before = host->input_buffers_delivered();
      const auto connections_before = service.connections().size();
      const auto down = Clock::now();
      vd::on_ptt_press(app);
      std::optional<Clock::time_point> first_buffer;
      std::optional<Clock::time_point> first_frame;
      while (!first_buffer || !first_frame) {
        if (!first_buffer && host->input_buffers_delivered() > buffers_before) first_buffer = Clock::now();
        if (!first_frame) {
          const auto all = service.connections();
          if (all.size() > connections_before && all.back().audio_bytes() > 0) first_frame = Clock::now();
        }
        if (Clock::now() - down > 10s) return 2;
        std::this_thread::sleep_for(200us);
      }
      (stalled ? first_frame_stalled_owner : first_frame_normal_owner).push_back(ms(*first_frame - down));
      if (!stalled) first_frame_after_buffer.push_back(ms(*first_frame - *first_buffer));
      velloquent::testing::wait_until([&] { return recorder->has_min_duration(); }, 5s, 1ms);

      const auto up = Clock::now();
      vd::on_ptt_release(app);
      velloquent::testing::wait_until([&] { return fake.keyboard.entries().size() > keys_before; }, 10s, 1ms);
      const auto first_key = fake.keyboard.entries()[keys_before].at;
      if (!stalled) release_overhead.push_back(ms(first_key - up) - ms(vd::FOCUS_SETTLE));
      velloquent::testing::wait_until([&] { return !vd::take_state_of(app).RECORDING_IN_PROGRESS.load(); }, 10s, 1ms);
      vd::wait_for_detached_threads(10s);

      // The anchor: a thread that does nothing but the fixed pause.
      const auto anchor_start = Clock::now();
      Clock::time_point anchor_end;
      std::thread([&] {
        std::this_thread::sleep_for(vd::FOCUS_SETTLE);
        anchor_end = Clock::now();
      }).join();
      if (!stalled) anchor_overhead.push_back(ms(anchor_end - anchor_start) - ms(vd::FOCUS_SETTLE));
    }
    fake.pasteboard->hold_data(false);
    fake.pasteboard->answer_held_reads();
  }

  const auto r = stats(release_overhead);
  const auto a = stats(anchor_overhead);
  const auto f = stats(first_frame_after_buffer);
  fmt::print("release to first keystroke, minus the {} ms focus pause, over {} takes:\n", ms(vd::FOCUS_SETTLE), kTakes);
  fmt::print("  take:   median {:.2f} ms, p99 {:.2f} ms (goal under 20 ms)\n", r.median, r.p99);
  fmt::print("  anchor: median {:.2f} ms, p99 {:.2f} ms (a plain sleep of the same pause)\n", a.median, a.p99);
  fmt::print("  ratio of the take's median overhead to the 20 ms goal: {:.3f}\n", r.median / 20.0);
  fmt::print("key down to the first PCM frame at the service, after the device's first buffer:\n");
  fmt::print("  median {:.2f} ms, p99 {:.2f} ms; ratio of the median to one block ({:.2f} ms): {:.3f}\n", f.median,
             f.p99, kBlockMs, f.median / kBlockMs);
  const auto n = stats(first_frame_normal_owner);
  const auto st = stats(first_frame_stalled_owner);
  fmt::print("key down -> first PCM at the service, {} takes per clipboard owner (goal within {} ms):\n", kTakes,
             kFirstAudioGoalMs);
  fmt::print("  owner answering at once:        median {:.2f} ms, p99 {:.2f} ms; ratio to the goal {:.3f}\n", n.median,
             n.p99, n.median / kFirstAudioGoalMs);
  fmt::print("  owner stalling (never the data): median {:.2f} ms, p99 {:.2f} ms; ratio to the goal {:.3f}\n",
             st.median, st.p99, st.median / kFirstAudioGoalMs);
  return 0;
}
