// The pages' cost against bare WebKitGTK, on a private Xvfb session, printed as ratios.
//
// Overlay: each take builds the overlay afresh, so its cost is paid on every key press. From the
// press of right Ctrl (XTest, sent by this program) to the first animation frame of the overlay page
// (its performance mark, read through WebKitWebDriver and the automation mode), over 20 takes,
// against a GTK program that opens a bare WebKitGTK window on a one-line page for each press of its
// key, measured in turns in the same run. Both times are on the Unix-epoch clock.
// Memory: proportional set size (PSS, /proc/<pid>/smaps_rollup) of the whole process tree once
// idle, velloquent with its real pages loaded, against the minimal WebKitGTK program of the start-up
// benchmark showing the main page.
// The overlay's webview shares the main window's web process, as every later window does.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/app/app_desktop.h"
#include "support/app/service_script.h"
#include "support/process.h"
#include "support/webdriver.h"

namespace vt = velloquent::testing;
using nlohmann::json;

namespace {

constexpr int kTakes = 20;
constexpr int kWarmTakes = 2;
constexpr int kMemoryRuns = 3;
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kIdleSettle = std::chrono::seconds(3);
constexpr double kGoal = 1.3;

double epoch_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Presses and releases keys through XTest on the session's display.
class Keyboard {
 public:
  explicit Keyboard(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open " + display);
  }
  ~Keyboard() { XCloseDisplay(display_); }
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;
  // The epoch time at which the event was flushed to the server.
  double send(KeySym key, bool press) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, key), press ? True : False, CurrentTime);
    XFlush(display_);
    return epoch_ms();
  }

 private:
  Display* display_;
};

// Proportional set size, in KiB, of root and every process below it.
long tree_pss_kb(pid_t root) { return vt::process_tree_kb(root, "smaps_rollup", "Pss:"); }

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double p95(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const auto index = static_cast<std::size_t>(0.95 * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(index, v.size() - 1)];
}

// One take of velloquent: the press, the overlay's first frame, the release and the end of the take.
// From the press to the first frame, and to the start of the page's navigation (the part before
// the page runs).
struct Take {
  double frame_ms = 0;
  double navigation_ms = 0;
};

Take velloquent_take(vt::WebDriverSession& session, const std::string& main, Keyboard& keys, const vt::AppHome& home) {
  const int ended = home.count_logged("Recording too short (");
  const double pressed = keys.send(XK_Control_R, true);
  std::string overlay;
  if (!vt::wait_until(
          [&] {
            auto handles = session.window_handles();
            if (!handles) return false;
            for (const auto& h : *handles) {
              if (h != main) overlay = h;
            }
            return !overlay.empty();
          },
          kDeadline, kPoll)) {
    throw std::runtime_error("no overlay appeared: " + home.log_text());
  }
  if (auto switched = session.switch_to_window(overlay); !switched) throw std::runtime_error(switched.error());
  double frame = 0;
  double origin = 0;
  if (!vt::wait_until(
          [&] {
            auto at = session.execute(
                "const m = performance.getEntriesByName('overlay-first-frame')[0];"
                "return m ? [performance.timeOrigin, performance.timeOrigin + m.startTime] : null;");
            if (!at || !at->is_array()) return false;
            origin = (*at)[0].get<double>();
            frame = (*at)[1].get<double>();
            return true;
          },
          kDeadline, kPoll)) {
    throw std::runtime_error("the overlay page never reported its first frame");
  }
  keys.send(XK_Control_R, false);
  // A take without voice is too short: the overlay closes and the next press starts afresh.
  if (!vt::wait_until([&] { return home.count_logged("Recording too short (") > ended; }, kDeadline)) {
    throw std::runtime_error("the take did not end: " + home.log_text());
  }
  vt::wait_until(
      [&] {
        auto handles = session.window_handles();
        return handles && handles->size() == 1;
      },
      kDeadline, kPoll);
  session.switch_to_window(main);
  return {frame - pressed, origin - pressed};
}

Take anchor_take(vt::Child& anchor, Keyboard& keys) {
  const double pressed = keys.send(XK_F9, true);
  auto line = anchor.read_stdout_line(kDeadline);
  if (!line || !line->starts_with("FRAME ")) throw std::runtime_error("the anchor reported no frame");
  std::istringstream fields(line->substr(6));
  double origin = 0;
  double frame = 0;
  fields >> origin >> frame;
  keys.send(XK_F9, false);
  return {frame - pressed, origin - pressed};
}

struct FrameTimes {
  std::vector<double> velloquent;
  std::vector<double> anchor;
  std::vector<double> velloquent_navigation;
  std::vector<double> anchor_navigation;
};

FrameTimes measure_first_frames(const vt::AppDesktop& desktop, const std::string& exe, const std::string& anchor_exe) {
  const vt::AppHome home;
  const auto env = home.environment(desktop);
  // The local service answers every take, so no take reaches outside this machine.
  const json start = {{"event", "TranscriptionStarted"}, {"task_id", "bench"}};
  const auto peer = home.serve({{"rules", {vt::on_request("StartTranscription", {{{"send", start}}})}}}, "bench");

  auto service = vt::WebDriverService::start({env, home.work(), home.root() / "driver.log"});
  if (!service) throw std::runtime_error(service.error());
  auto session = vt::WebDriverSession::create(**service, exe, {"--automation"});
  if (!session) throw std::runtime_error(session.error() + vt::read_file(home.root() / "driver.log"));
  auto main = (*session)->window_handle();
  if (!main) throw std::runtime_error(main.error());
  if (!home.wait_started(kDeadline)) throw std::runtime_error("velloquent did not start");

  vt::Child::Options o;
  o.env = env;
  o.pipe_stdout = true;
  o.stderr_file = home.root() / "anchor.err";
  vt::Child anchor = vt::Child::spawn({anchor_exe}, o);
  if (anchor.read_stdout_line(kDeadline) != std::optional<std::string>("READY")) {
    throw std::runtime_error("the anchor did not start: " + vt::read_file(home.root() / "anchor.err"));
  }

  Keyboard keys(desktop.x().display());
  FrameTimes times;
  for (int i = 0; i < kWarmTakes + kTakes; ++i) {
    const Take a = anchor_take(anchor, keys);
    const Take v = velloquent_take(**session, *main, keys, home);
    if (i < kWarmTakes) continue;
    times.anchor.push_back(a.frame_ms);
    times.velloquent.push_back(v.frame_ms);
    times.anchor_navigation.push_back(a.navigation_ms);
    times.velloquent_navigation.push_back(v.navigation_ms);
  }
  return times;
}

// The idle proportional set size of exe started in home; velloquent is first waited for until it has
// started.
long idle_pss(const std::string& exe, const vt::AppHome& home, const std::map<std::string, std::string>& env,
              const std::string& name, bool velloquent) {
  vt::Child child = home.launch({exe}, env, name);
  if (velloquent && !home.wait_started(kDeadline)) {
    throw std::runtime_error("not ready: " + home.launch_output(name) + home.launch_errors(name));
  }
  // Idle: the pages have loaded and nothing happens for a while.
  vt::wait_until([] { return false; }, kIdleSettle);
  const long pss = tree_pss_kb(child.pid());
  child.stop();
  return pss;
}

}  // namespace

int main() {
  try {
    const vt::AppDesktop desktop;
    const auto frames = measure_first_frames(desktop, VELLOQUENT_EXE, ANCHOR_OVERLAY_EXE);

    std::vector<long> v_pss;
    std::vector<long> a_pss;
    for (int i = 0; i < kMemoryRuns; ++i) {
      const vt::AppHome home;
      const auto env = home.environment(desktop);
      vt::write_file(home.work() / ".env", "VELLOQUENT_HOST_DEFAULT=127.0.0.1:9\n");
      a_pss.push_back(idle_pss(ANCHOR_WEBVIEW_EXE, home, env, "anchor", false));
      v_pss.push_back(idle_pss(VELLOQUENT_EXE, home, env, "app", true));
    }

    const double vm = median(frames.velloquent);
    const double am = median(frames.anchor);
    const double vp = p95(frames.velloquent);
    const double ap = p95(frames.anchor);
    std::printf("%s\n", fmt::format("key press to overlay first frame over {} takes: velloquent median {:.1f} ms, p95 "
                                    "{:.1f} ms; bare webview window median {:.1f} ms, p95 {:.1f} ms; ratio median "
                                    "{:.2f}, p95 {:.2f} (goal under {})",
                                    kTakes, vm, vp, am, ap, vm / am, vp / ap, kGoal)
                            .c_str());
    std::printf("%s\n", fmt::format("  of which press to the page's navigation start: velloquent median {:.1f} ms, bare "
                                    "webview window median {:.1f} ms",
                                    median(frames.velloquent_navigation), median(frames.anchor_navigation))
                            .c_str());
    const long vk = median(v_pss);
    const long ak = median(a_pss);
    std::printf("%s\n", fmt::format("idle proportional set size of the process tree: velloquent {} KiB (real pages "
                                    "loaded), minimal webview program {} KiB, ratio {:.2f} (goal under {})",
                                    vk, ak, static_cast<double>(vk) / static_cast<double>(ak), kGoal)
                            .c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pages benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}
