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
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/x_session.h"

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
  vt::TempDir dir;
  vt::Child::Options o;
  o.env = env;
  o.stdout_file = dir.path() / "out";
  o.stderr_file = dir.path() / "err";
  vt::Child c = vt::Child::spawn(argv, o);
  if (!c.wait(std::chrono::seconds(20))) c.stop();
  return vt::read_file(dir.path() / "out");
}

std::string first_visible(pid_t pid, const std::string& name, const std::map<std::string, std::string>& env) {
  std::istringstream out(run({"xdotool", "search", "--onlyvisible", "--all", "--pid", std::to_string(pid), "--name",
                              name},
                             env));
  std::string id;
  std::getline(out, id);
  return id;
}

bool drawn(const std::string& window, const std::map<std::string, std::string>& env, const std::filesystem::path& png) {
  run({"import", "-window", window, png.string()}, env);
  return std::atoi(run({"convert", png.string(), "-format", "%k", "info:"}, env).c_str()) > kDrawnColours;
}

bool tray_exported(pid_t pid, const std::map<std::string, std::string>& env) {
  const std::string names = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"},
                                env);
  std::size_t at = 0;
  while ((at = names.find("':", at)) != std::string::npos) {
    const auto end = names.find('\'', at + 1);
    const std::string name = names.substr(at + 1, end - at - 1);
    at = end;
    const auto owner = run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                            "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                            name},
                           env);
    if (owner.find("uint32 " + std::to_string(pid) + ",") == std::string::npos) continue;
    const auto item = run({"gdbus", "introspect", "--session", "--dest", name, "--object-path",
                           "/org/ayatana/NotificationItem/main"},
                          env);
    return item.find("org.kde.StatusNotifierItem") != std::string::npos;
  }
  return false;
}

// Resident kilobytes of pid and every process below it.
long tree_rss_kb(pid_t root) {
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
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmRSS:")) total += std::atol(line.c_str() + 6);
    }
  }
  return total;
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Sample {
  double start_s = 0;
  long rss_kb = 0;
};

std::map<std::string, std::string> base_env(const vt::XSession& x, const std::filesystem::path& home) {
  auto env = x.environment();
  env["HOME"] = home.string();
  env["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";
  return env;
}

Sample measure_velloquent(const vt::XSession& x, const std::string& exe) {
  vt::TempDir home;
  const auto env = base_env(x, home.path());
  vt::Child::Options o;
  o.env = env;
  o.cwd = home.path();
  o.stdout_file = home.path() / "out.log";
  o.stderr_file = home.path() / "err.log";
  Sample s;
  // Memory first, with the main window hidden as it is at start.
  {
    vt::Child app = vt::Child::spawn({exe}, o);
    vt::wait_until([&] { return tray_exported(app.pid(), env); }, kDeadline, kPoll);
    vt::wait_until([] { return false; }, kIdleSettle);
    s.rss_kb = tree_rss_kb(app.pid());
    app.stop();
  }
  const auto t0 = Clock::now();
  vt::Child app = vt::Child::spawn({exe}, o);
  if (!vt::wait_until([&] { return tray_exported(app.pid(), env); }, kDeadline, kPoll)) {
    throw std::runtime_error("velloquent did not export its tray: " + vt::read_file(home.path() / "err.log"));
  }
  vt::Child second = vt::Child::spawn({exe}, o);
  second.wait(std::chrono::seconds(20));
  std::string window;
  vt::wait_until([&] { return !(window = first_visible(app.pid(), "^Velloquent$", env)).empty(); }, kDeadline, kPoll);
  if (!vt::wait_until([&] { return drawn(window, env, home.path() / "shot.png"); }, kDeadline, kPoll)) {
    throw std::runtime_error("velloquent's main page was not drawn");
  }
  s.start_s = seconds_since(t0);
  app.stop();
  return s;
}

Sample measure_anchor(const vt::XSession& x, const std::string& exe) {
  vt::TempDir home;
  const auto env = base_env(x, home.path());
  vt::Child::Options o;
  o.env = env;
  o.stdout_file = home.path() / "out.log";
  o.stderr_file = home.path() / "err.log";
  Sample s;
  const auto t0 = Clock::now();
  vt::Child anchor = vt::Child::spawn({exe}, o);
  std::string window;
  vt::wait_until([&] { return !(window = first_visible(anchor.pid(), "^Anchor$", env)).empty(); }, kDeadline, kPoll);
  if (!vt::wait_until([&] { return drawn(window, env, home.path() / "shot.png"); }, kDeadline, kPoll)) {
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
  vt::XSession x;
  std::vector<double> v_start, a_start;
  std::vector<long> v_rss, a_rss;
  try {
    // One unmeasured round warms the page cache for both programs.
    measure_anchor(x, anchor);
    measure_velloquent(x, exe);
    for (int i = 0; i < kRuns; ++i) {
      const auto a = measure_anchor(x, anchor);
      const auto v = measure_velloquent(x, exe);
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
