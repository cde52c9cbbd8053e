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
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "peer/service/test_peer.h"
#include "support/process.h"
#include "support/pulse_session.h"
#include "support/webdriver.h"
#include "support/x_session.h"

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

std::string log_text(const std::filesystem::path& home) {
  std::string all;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(home / ".velloquent" / "logs", ec)) {
    all += vt::read_file(entry.path());
  }
  return all;
}

int count_in(const std::string& text, const std::string& needle) {
  int n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Proportional set size, in KiB, of root and every process below it.
long tree_pss_kb(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string n = e.path().filename();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(n)] = ppid;
  }
  long total = 0;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) p = parent.contains(p) ? parent[p] : 0;
    if (p != root) continue;
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) total += std::atol(line.c_str() + 4);
    }
  }
  return total;
}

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

struct Env {
  std::map<std::string, std::string> vars;
  std::filesystem::path home;
  std::filesystem::path work;
};

Env make_env(const vt::XSession& x, const vt::PulseSession& pulse, const vt::TempDir& root) {
  Env env;
  env.home = root.path() / "home";
  env.work = root.path() / "work";
  std::filesystem::create_directories(env.home / ".velloquent");
  std::filesystem::create_directories(env.work);
  env.vars = x.environment();
  for (const auto& [k, v] : pulse.environment()) env.vars[k] = v;
  env.vars["HOME"] = env.home.string();
  env.vars["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  return env;
}

// One take of velloquent: the press, the overlay's first frame, the release and the end of the take.
// From the press to the first frame, and to the start of the page's navigation (the part before
// the page runs).
struct Take {
  double frame_ms = 0;
  double navigation_ms = 0;
};

Take velloquent_take(vt::WebDriverSession& session, const std::string& main, Keyboard& keys,
                       const std::filesystem::path& home) {
  const int ended = count_in(log_text(home), "Recording too short (");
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
    throw std::runtime_error("no overlay appeared: " + log_text(home));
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
  if (!vt::wait_until([&] { return count_in(log_text(home), "Recording too short (") > ended; }, kDeadline)) {
    throw std::runtime_error("the take did not end: " + log_text(home));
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

FrameTimes measure_first_frames(const vt::XSession& x, const vt::PulseSession& pulse, const std::string& exe,
                                const std::string& anchor_exe) {
  vt::TempDir root;
  const Env env = make_env(x, pulse, root);
  // The local service answers every take, so no take reaches outside this machine.
  const auto cert = vt::peer::make_self_signed_certificate();
  const json start = {{"event", "TranscriptionStarted"}, {"task_id", "bench"}};
  const json script = {{"rules", {{{"when", {{"request", "StartTranscription"}}}, {"do", {{{"send", start}}}}}}}};
  vt::peer::Peer peer(script, cert);
  vt::write_file(root.path() / "ca.pem", cert.cert_pem);
  vt::write_file(env.work / ".env", "VELLOQUENT_HOST_DEFAULT=" + peer.host() + "\nVELLOQUENT_CA_FILE=" +
                                        (root.path() / "ca.pem").string() + "\nVELLOQUENT_ACCESS_TOKEN=bench\n");

  auto service = vt::WebDriverService::start({env.vars, env.work, root.path() / "driver.log"});
  if (!service) throw std::runtime_error(service.error());
  auto session = vt::WebDriverSession::create(**service, exe, {"--automation"});
  if (!session) throw std::runtime_error(session.error() + vt::read_file(root.path() / "driver.log"));
  auto main = (*session)->window_handle();
  if (!main) throw std::runtime_error(main.error());
  if (!vt::wait_until([&] { return log_text(env.home).find("Velloquent started.") != std::string::npos; }, kDeadline)) {
    throw std::runtime_error("velloquent did not start");
  }

  vt::Child::Options o;
  o.env = env.vars;
  o.pipe_stdout = true;
  o.stderr_file = root.path() / "anchor.err";
  vt::Child anchor = vt::Child::spawn({anchor_exe}, o);
  if (anchor.read_stdout_line(kDeadline) != std::optional<std::string>("READY")) {
    throw std::runtime_error("the anchor did not start: " + vt::read_file(root.path() / "anchor.err"));
  }

  Keyboard keys(x.display());
  FrameTimes times;
  for (int i = 0; i < kWarmTakes + kTakes; ++i) {
    const Take a = anchor_take(anchor, keys);
    const Take v = velloquent_take(**session, *main, keys, env.home);
    if (i < kWarmTakes) continue;
    times.anchor.push_back(a.frame_ms);
    times.velloquent.push_back(v.frame_ms);
    times.anchor_navigation.push_back(a.navigation_ms);
    times.velloquent_navigation.push_back(v.navigation_ms);
  }
  return times;
}

long idle_pss(const std::vector<std::string>& argv, const Env& env, const std::string& ready_line,
              const std::filesystem::path& log) {
  vt::Child::Options o;
  o.env = env.vars;
  o.cwd = env.work;
  o.stdout_file = log;
  o.stderr_file = log;
  vt::Child child = vt::Child::spawn(argv, o);
  if (!ready_line.empty() &&
      !vt::wait_until([&] { return log_text(env.home).find(ready_line) != std::string::npos; }, kDeadline)) {
    throw std::runtime_error("not ready: " + vt::read_file(log));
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
    vt::XSession x;
    vt::PulseSession pulse;
    const auto frames = measure_first_frames(x, pulse, VELLOQUENT_EXE, ANCHOR_OVERLAY_EXE);

    std::vector<long> v_pss;
    std::vector<long> a_pss;
    for (int i = 0; i < kMemoryRuns; ++i) {
      vt::TempDir root;
      const Env env = make_env(x, pulse, root);
      vt::write_file(env.work / ".env", "VELLOQUENT_HOST_DEFAULT=127.0.0.1:9\n");
      a_pss.push_back(idle_pss({ANCHOR_WEBVIEW_EXE}, env, "", root.path() / "anchor.log"));
      v_pss.push_back(idle_pss({VELLOQUENT_EXE}, env, "Velloquent started.", root.path() / "app.log"));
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
