// Start-up time and idle memory of velloquent against a minimal GTK + WebKitGTK program that shows
// the same page, both on a private Xvfb session, printed as ratios.
//
// Start-up: from exec until the tray is exported on the session bus and the main window's page is
// drawn. The main window starts hidden, so once the tray is up a second start asks for it to be shown
// and its page is then watched in screenshots; the anchor's window is watched the same way from its
// exec. The second start's own cost is counted against velloquent.
// Memory: resident set of the process and its children (the web and network processes) once idle,
// velloquent with its main window hidden, the anchor with its page shown.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/app/app_desktop.h"
#include "support/app/desktop_tools.h"
#include "support/process.h"

namespace vt = velloquent::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 3;
constexpr auto kDeadline = std::chrono::seconds(30);
constexpr auto kPoll = std::chrono::milliseconds(20);
constexpr auto kIdleSettle = std::chrono::seconds(2);
// More distinct colours than a blank or solid window has: one line of antialiased text is enough.
constexpr int kDrawnColours = 2;

std::string run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env) {
  return vt::run_tool(argv, env).out;
}

std::string first_visible(pid_t pid, const std::string& name, const std::map<std::string, std::string>& env) {
  const auto windows = vt::visible_windows(pid, name, env);
  return windows.empty() ? std::string() : windows.front();
}

bool drawn(const std::string& window, const std::map<std::string, std::string>& env, const std::filesystem::path& png) {
  run({"import", "-window", window, png.string()}, env);
  return std::atoi(run({"convert", png.string(), "-format", "%k", "info:"}, env).c_str()) > kDrawnColours;
}

bool tray_exported(pid_t pid, const std::map<std::string, std::string>& env) {
  const auto name = vt::bus_name_of(pid, env);
  if (!name) return false;
  const auto item =
      run({"gdbus", "introspect", "--session", "--dest", *name, "--object-path", "/org/ayatana/NotificationItem/main"},
          env);
  return item.find("org.kde.StatusNotifierItem") != std::string::npos;
}

// Resident kilobytes of pid and every process below it.
long tree_rss_kb(pid_t root) { return vt::process_tree_kb(root, "status", "VmRSS:"); }

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Sample {
  double start_s = 0;
  long rss_kb = 0;
};

Sample measure_velloquent(const vt::AppDesktop& desktop, const std::string& exe) {
  const vt::AppHome home;
  const auto env = home.environment(desktop);
  Sample s;
  // Memory first, with the main window hidden as it is at start.
  {
    vt::Child app = home.launch({exe}, env);
    vt::wait_until([&] { return tray_exported(app.pid(), env); }, kDeadline, kPoll);
    vt::wait_until([] { return false; }, kIdleSettle);
    s.rss_kb = tree_rss_kb(app.pid());
    app.stop();
  }
  const auto t0 = Clock::now();
  vt::Child app = home.launch({exe}, env);
  if (!vt::wait_until([&] { return tray_exported(app.pid(), env); }, kDeadline, kPoll)) {
    throw std::runtime_error("velloquent did not export its tray: " + home.launch_errors());
  }
  vt::Child second = home.launch({exe}, env, "second");
  second.wait(std::chrono::seconds(20));
  std::string window;
  vt::wait_until([&] { return !(window = first_visible(app.pid(), "^Velloquent$", env)).empty(); }, kDeadline, kPoll);
  if (!vt::wait_until([&] { return drawn(window, env, home.root() / "shot.png"); }, kDeadline, kPoll)) {
    throw std::runtime_error("velloquent's main page was not drawn");
  }
  s.start_s = seconds_since(t0);
  app.stop();
  return s;
}

Sample measure_anchor(const vt::AppDesktop& desktop, const std::string& exe) {
  const vt::AppHome home;
  const auto env = home.environment(desktop);
  Sample s;
  const auto t0 = Clock::now();
  vt::Child anchor = home.launch({exe}, env, "anchor");
  std::string window;
  vt::wait_until([&] { return !(window = first_visible(anchor.pid(), "^Anchor$", env)).empty(); }, kDeadline, kPoll);
  if (!vt::wait_until([&] { return drawn(window, env, home.root() / "shot.png"); }, kDeadline, kPoll)) {
    throw std::runtime_error("the anchor's page was not drawn");
  }
  s.start_s = seconds_since(t0);
  vt::wait_until([] { return false; }, kIdleSettle);
  s.rss_kb = tree_rss_kb(anchor.pid());
  anchor.stop();
  return s;
}

template <class T>
T median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string exe = VELLOQUENT_EXE;
  const std::string anchor = ANCHOR_EXE;
  // No sound server: neither program records.
  vt::AppDesktop::Options desktop_options;
  desktop_options.sound = false;
  const vt::AppDesktop desktop(desktop_options);
  std::vector<double> v_start, a_start;
  std::vector<long> v_rss, a_rss;
  try {
    // One unmeasured round warms the page cache for both programs.
    measure_anchor(desktop, anchor);
    measure_velloquent(desktop, exe);
    for (int i = 0; i < kRuns; ++i) {
      const auto a = measure_anchor(desktop, anchor);
      const auto v = measure_velloquent(desktop, exe);
      a_start.push_back(a.start_s);
      a_rss.push_back(a.rss_kb);
      v_start.push_back(v.start_s);
      v_rss.push_back(v.rss_kb);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shell benchmark failed: %s\n", e.what());
    return 1;
  }
  const double vs = median(v_start), as = median(a_start);
  const long vr = median(v_rss), ar = median(a_rss);
  std::printf("%s\n", fmt::format("start-up to tray exported and page drawn: velloquent {:.3f} s, anchor {:.3f} s, "
                                  "ratio {:.2f} (goal under 1.3)",
                                  vs, as, vs / as)
                          .c_str());
  std::printf("%s\n", fmt::format("idle resident memory with children: velloquent {} KiB (main window hidden), "
                                  "anchor {} KiB (page shown), ratio {:.2f} (goal under 1.3)",
                                  vr, ar, static_cast<double>(vr) / static_cast<double>(ar))
                          .c_str());
  return 0;
}
