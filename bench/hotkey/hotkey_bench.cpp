// Push-to-talk latency: a right-Ctrl press injected into the X server, to the press callback through
// the real key monitor and main loop, against the same press reaching a plain XInput2 listener in the
// same run. Typing throughput: type_text_directly against its 5 ms per-character pacing floor.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "base/log.h"
#include "doubles/gtk_thread_app.h"
#include "hotkey/hotkey.h"
#include "paste/paste.h"
#include "platform/linux/x11_platform.h"
#include "support/process.h"
#include "support/x_session.h"
#include "x_probe.h"

namespace {

using velloquent::bench::Clock;
using std::chrono::milliseconds;

constexpr int kPresses = 300;
constexpr int kTypedChars = 400;
constexpr auto kEventDeadline = std::chrono::seconds(5);

// Written by the press callback on the main loop and zeroed before each press, so a nonzero value
// always belongs to the current press.
std::atomic<long long> g_press_ns{0};
// Stamped when the monitor hands an event to the handler, before the handler runs, so it never
// comes later than g_press_ns for the same press.
std::atomic<long long> g_delivered_ns{0};

// Stamps each event as the monitor hands it to the push-to-talk handler.
class StampSource final : public velloquent::platform::KeyMonitorSource {
 public:
  explicit StampSource(std::shared_ptr<velloquent::platform::KeyMonitorSource> inner) : inner_(std::move(inner)) {}
  std::expected<void, std::string> start(Handler handler) override {
    // Wraps the handler so that it stamps the time first and then forwards the event and flag
    // unchanged.
    return inner_->start([handler](const velloquent::platform::KeyEvent& e, bool global) {
      g_delivered_ns.store(Clock::now().time_since_epoch().count());
      handler(e, global);
    });
  }

 private:
  std::shared_ptr<velloquent::platform::KeyMonitorSource> inner_;
};
// Counted so that each iteration waits for its release before the next press, which keeps presses
// from overlapping.
std::atomic<int> g_releases{0};

// Nearest rank with rounding, on a copy so the caller's order is kept. For 300 values at p = 0.99:
// 0.99 * 299 + 0.5 = 296.51, giving index 296.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

}  // namespace

int main() {
  namespace vt = velloquent::testing;
  vt::XSession session(vt::XSession::Options{.window_manager = false, .dbus = false});
  // Exports the session's display, so every XOpenDisplay(nullptr) in this process reaches it.
  session.export_to_environment();
  velloquent::base::set_log_stdout(false);
  velloquent::bench::Injector injector;
  const int control_r = injector.keycode_of("Control_R");
  // The server writes an event to its clients in connection order, so one anchor listener connects
  // before the monitor and one after it.
  velloquent::bench::PlainListener plain_first(control_r);
  vt::GtkThreadApp app;
  auto platform = velloquent::platform::x11::make_linux_platform();
  // The wrapper replaces key_monitor before the platform is handed to the app, so the monitor
  // delivers through StampSource.
  platform->key_monitor = std::make_shared<StampSource>(platform->key_monitor);
  app.state().manage<velloquent::platform::Platform>(platform);
  velloquent::hotkey::set_ptt_key("RightCtrl");
  velloquent::shell::run_on_main(app, [&] {
    velloquent::hotkey::set_ptt_callbacks(
        app, [] { g_press_ns.store(Clock::now().time_since_epoch().count()); }, [] { ++g_releases; });
  });


  velloquent::bench::PlainListener plain_last(control_r);
  std::vector<double> ours;
  std::vector<double> delivered;
  std::vector<double> anchor_first;
  std::vector<double> anchor_last;
  for (int i = 0; i < kPresses; ++i) {
    // Reset so that the wait below only succeeds on this press's callback.
    g_press_ns = 0;
    const int releases = g_releases;
    const long long first_before = plain_first.last_press_ns();
    const long long last_before = plain_last.last_press_ns();
    // t0 is taken just before the XTest event is sent, and all four figures are measured from it.
    const auto t0 = injector.send(control_r, true).time_since_epoch().count();
    // Waits until the callback and both listeners have each recorded this press, polling with no
    // sleep.
    const bool seen = vt::wait_until(
        [&] {
          return g_press_ns.load() != 0 && plain_first.last_press_ns() != first_before &&
                 plain_last.last_press_ns() != last_before;
        },
        kEventDeadline, milliseconds(0));
    if (!seen) {
      fmt::print("press {} was not seen\n", i);
      return 1;
    }
    ours.push_back(static_cast<double>(g_press_ns.load() - t0) / 1e6);
    delivered.push_back(static_cast<double>(g_delivered_ns.load() - t0) / 1e6);
    anchor_first.push_back(static_cast<double>(plain_first.last_press_ns() - t0) / 1e6);
    anchor_last.push_back(static_cast<double>(plain_last.last_press_ns() - t0) / 1e6);
    injector.send(control_r, false);
    // Releasing and waiting for the release callback leaves the key up before the next press.
    vt::wait_until([&] { return g_releases.load() > releases; }, kEventDeadline, milliseconds(0));
  }
  const double ours_median = percentile(ours, 0.5);
  const double ours_p99 = percentile(ours, 0.99);
  fmt::print("ptt press latency over {} presses: callback median {:.3f} ms p99 {:.3f} ms\n", kPresses, ours_median,
             ours_p99);
  fmt::print("  of which the monitor's delivery to the handler: median {:.3f} ms p99 {:.3f} ms\n",
             percentile(delivered, 0.5), percentile(delivered, 0.99));
  double anchor_medians = 0;
  double anchor_p99s = 0;
  for (const auto& [name, anchor] : {std::pair{"connected before", &anchor_first}, std::pair{"connected after", &anchor_last}}) {
    const double median = percentile(*anchor, 0.5);
    const double p99 = percentile(*anchor, 0.99);
    // Halving and summing averages the two listeners, evening out the effect of connection order.
    anchor_medians += median / 2;
    anchor_p99s += p99 / 2;
    fmt::print("plain XInput2 listener {} the monitor: median {:.3f} ms p99 {:.3f} ms; ratio callback/listener "
               "median {:.2f}x p99 {:.2f}x\n",
               name, median, p99, ours_median / median, ours_p99 / p99);
  }
  fmt::print("ratio callback/plain listener (both listeners averaged): median {:.2f}x, p99 {:.2f}x (goal < 1.2x)\n",
             ours_median / anchor_medians, ours_p99 / anchor_p99s);

  std::string text;
  for (int i = 0; i < kTypedChars; ++i) {
    text.push_back(static_cast<char>('a' + i % 26));
  }
  const auto start = Clock::now();
  if (auto r = velloquent::paste::type_text_directly(app, text); !r) {
    fmt::print("typing failed: {}\n", r.error());
    return 1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double rate = kTypedChars / seconds;
  // With a 5 ms pause per character, the floor is 1000 / 5 = 200 chars/s; a ratio of 1 means the
  // pacing is the only cost.
  const double floor = 1000.0 / static_cast<double>(velloquent::paste::TYPE_CHAR_PAUSE.count());
  fmt::print("typing {} small letters: {:.1f} chars/s against the pacing floor {:.0f} chars/s: ratio {:.3f} "
             "(goal >= 0.9)\n",
             kTypedChars, rate, floor, rate / floor);
  return 0;
}
