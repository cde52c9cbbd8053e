#include "input_methods.h"

#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include "support/app/desktop_tools.h"
#include "target_app.h"

namespace velloquent::testing {

namespace {

using namespace std::chrono_literals;

// For the daemon to answer after its start (ibus scans its engines on a fresh cache), for a tool's
// answer, for the engine to come on, and for processes to end after a signal.
constexpr auto kUpDeadline = 60s;
constexpr auto kToolDeadline = 20s;
constexpr auto kOnDeadline = 30s;
constexpr auto kEndDeadline = 10s;
constexpr auto kPoll = 50ms;

// One group of two, the keyboard layout first and pinyin the one that activation brings.
constexpr const char* kFcitxProfile =
    "[Groups/0]\nName=Default\nDefault Layout=us\nDefaultIM=pinyin\n\n"
    "[Groups/0/Items/0]\nName=keyboard-us\nLayout=\n\n"
    "[Groups/0/Items/1]\nName=pinyin\nLayout=\n\n"
    "[GroupOrder]\n0=Default\n";
constexpr const char* kFcitxEngine = "pinyin";
constexpr const char* kIbusEngine = "libpinyin";

// A process as /proc shows it: its group and its start time (a pid reused since starts later).
struct ProcessMark {
  pid_t pid = 0;
  pid_t group = 0;
  unsigned long long start = 0;
  char state = '?';
};

std::optional<ProcessMark> mark_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  // pid (comm) state ppid pgrp session tty_nr tpgid flags minflt cminflt majflt cmajflt utime stime
  // cutime cstime priority nice num_threads itrealvalue starttime ...: read after the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(line.substr(close + 1));
  ProcessMark mark;
  mark.pid = pid;
  pid_t parent = 0;
  rest >> mark.state >> parent >> mark.group;
  std::string skipped;
  for (int field = 6; field < 22; ++field) rest >> skipped;
  rest >> mark.start;
  if (!rest) return std::nullopt;
  return mark;
}

// The processes below root and those in its process group (helpers that left its tree).
std::vector<ProcessMark> processes_of(pid_t root) {
  if (root <= 0) return {};
  std::vector<pid_t> pids = process_tree(root);
  for (const auto& [pid, parent] : process_parents()) {
    if (const auto mark = mark_of(pid); mark && mark->group == root) pids.push_back(pid);
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  std::vector<ProcessMark> out;
  for (const pid_t pid : pids) {
    if (const auto mark = mark_of(pid)) out.push_back(*mark);
  }
  return out;
}

// Whether the process marked is still there (a zombie has ended).
bool alive(const ProcessMark& mark) {
  const auto now = mark_of(mark.pid);
  return now && now->start == mark.start && now->state != 'Z';
}

// Ends every process marked that is still there, each by its pid: SIGTERM, then SIGKILL for those
// that outlive the deadline.
void end_processes(const std::vector<ProcessMark>& marks) {
  const auto any_alive = [&] { return std::any_of(marks.begin(), marks.end(), alive); };
  for (const auto& mark : marks) {
    if (alive(mark)) ::kill(mark.pid, SIGTERM);
  }
  if (wait_until([&] { return !any_alive(); }, kEndDeadline, kPoll)) return;
  for (const auto& mark : marks) {
    if (alive(mark)) ::kill(mark.pid, SIGKILL);
  }
  wait_until([&] { return !any_alive(); }, kEndDeadline, kPoll);
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// A gdbus call to fcitx5's controller; its printed answer, such as "(2,)" or "('pinyin',)". Only
// while fcitx5 holds its name: a call to a name nobody holds has the bus start the fcitx5 of its
// service file (gdbus cannot ask otherwise), which would take the name from the daemon starting.
std::expected<std::string, std::string> fcitx_call(const std::map<std::string, std::string>& env,
                                                   const std::string& method) {
  const auto owned =
      run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.NameHasOwner", "org.fcitx.Fcitx5"},
               env, kToolDeadline);
  if (owned.status != 0 || trimmed(owned.out) != "(true,)")
    return std::unexpected(std::string("fcitx5 is not on the bus"));
  const auto result = run_tool({"gdbus", "call", "--session", "--dest", "org.fcitx.Fcitx5", "--object-path",
                                "/controller", "--method", "org.fcitx.Fcitx.Controller1." + method},
                               env, kToolDeadline);
  if (result.status != 0) return std::unexpected("fcitx5's " + method + " did not answer");
  return trimmed(result.out);
}

std::expected<std::string, std::string> ibus_engine(const std::map<std::string, std::string>& env) {
  const auto result = run_tool({"ibus", "engine"}, env, kToolDeadline);
  if (result.status != 0) return std::unexpected(std::string("ibus did not say its engine"));
  return trimmed(result.out);
}

}  // namespace

std::string name_of(Framework framework) { return framework == Framework::Fcitx5 ? "fcitx5" : "ibus"; }

std::string shown(const EngineState& state) { return state.engine + (state.on ? " (on)" : " (off)"); }

std::vector<std::string> InputMethodSession::missing(Framework framework) {
  std::vector<std::string> out = programs_missing({"dbus-daemon"});
  std::vector<std::string> files;
  if (framework == Framework::Fcitx5) {
    for (const auto& p : programs_missing({"fcitx5", "gdbus"})) out.push_back(p);
    files = {"/usr/share/fcitx5/inputmethod/pinyin.conf"};
  } else {
    for (const auto& p : programs_missing({"ibus-daemon", "ibus"})) out.push_back(p);
    files = {"/usr/share/ibus/component/libpinyin.xml"};
  }
  for (const auto& file : files) {
    if (!std::filesystem::exists(file)) out.push_back(file);
  }
  return out;
}

std::expected<std::unique_ptr<InputMethodSession>, std::string> InputMethodSession::start(
    Framework framework, const std::map<std::string, std::string>& x_env) {
  std::unique_ptr<InputMethodSession> session(new InputMethodSession(framework));
  if (auto started = session->start_daemon(x_env); !started) return std::unexpected(started.error());
  return session;
}

std::expected<void, std::string> InputMethodSession::start_daemon(const std::map<std::string, std::string>& x_env) {
  const auto& root = folder_.path();
  for (const char* dir : {"home", "config", "data", "cache", "runtime"})
    std::filesystem::create_directories(root / dir);
  ::chmod((root / "runtime").c_str(), 0700);
  env_ = x_env;
  env_["HOME"] = (root / "home").string();
  env_["XDG_CONFIG_HOME"] = (root / "config").string();
  env_["XDG_DATA_HOME"] = (root / "data").string();
  env_["XDG_CACHE_HOME"] = (root / "cache").string();
  const std::string im = framework_ == Framework::Fcitx5 ? "fcitx" : "ibus";
  env_["XMODIFIERS"] = "@im=" + im;
  env_["GTK_IM_MODULE"] = im;
  env_["QT_IM_MODULE"] = im;

  // The bus, and what it starts on demand (dconf's service), live in this user's folders too.
  Child::Options bus_options;
  bus_options.env = env_;
  bus_options.env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
  bus_options.pipe_stdout = true;
  bus_options.stderr_file = root / "bus.log";
  bus_ = Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, bus_options);
  const auto address = bus_.read_stdout_line(kToolDeadline);
  if (!address || address->empty())
    return std::unexpected("dbus-daemon did not report its address: " + read_file(root / "bus.log"));
  env_["DBUS_SESSION_BUS_ADDRESS"] = *address;

  Child::Options options;
  options.env = env_;
  options.env["XDG_RUNTIME_DIR"] = (root / "runtime").string();
  options.env["LANG"] = "C.UTF-8";
  options.stdout_file = root / "daemon.log";
  options.stderr_file = root / "daemon.log";
  if (framework_ == Framework::Fcitx5) {
    std::filesystem::create_directories(root / "config" / "fcitx5");
    write_file(root / "config" / "fcitx5" / "profile", kFcitxProfile);
    // Cloud pinyin would ask a server on the internet for candidates.
    daemon_ = Child::spawn({"fcitx5", "--disable=cloudpinyin"}, options);
    if (!wait_until([&] { return !daemon_.running() || fcitx_call(env_, "State").has_value(); }, kUpDeadline, kPoll) ||
        !daemon_.running()) {
      return std::unexpected("fcitx5 did not come up: " + log());
    }
  } else {
    daemon_ = Child::spawn({"ibus-daemon", "--xim"}, options);
    if (!wait_until([&] { return !daemon_.running() || ibus_engine(env_).has_value(); }, kUpDeadline, kPoll) ||
        !daemon_.running()) {
      return std::unexpected("ibus-daemon did not come up: " + log());
    }
  }
  // Its XIM server registered on the X server: an XIM client (xterm) that opens its input method
  // while the server is still setting up may wait on it for good.
  const std::string server = framework_ == Framework::Fcitx5 ? "@server=fcitx" : "@server=ibus";
  const bool registered = wait_until(
      [&] {
        const auto listed = run_tool({"xprop", "-root", "XIM_SERVERS"}, env_, kToolDeadline);
        return listed.status == 0 && listed.out.find(server) != std::string::npos;
      },
      kUpDeadline, kPoll);
  if (!registered) return std::unexpected(name_of(framework_) + " registered no XIM server: " + log());
  return {};
}

std::expected<void, std::string> InputMethodSession::switch_on() const {
  const EngineState wanted{framework_ == Framework::Fcitx5 ? kFcitxEngine : kIbusEngine, true};
  std::expected<EngineState, std::string> now = std::unexpected(std::string("not asked"));
  // Asked again while it is not on: a framework still starting its engine may drop the first ask.
  const bool on = wait_until(
      [&] {
        if (framework_ == Framework::Fcitx5) {
          fcitx_call(env_, "Activate");
        } else {
          run_tool({"ibus", "engine", kIbusEngine}, env_, kToolDeadline);
        }
        now = engine();
        return now && *now == wanted;
      },
      kOnDeadline, 500ms);
  if (on) return {};
  return std::unexpected(name_of(framework_) + " did not switch " + shown(wanted) +
                         " on: " + (now ? shown(*now) : now.error()) + "\n" + log());
}

std::expected<EngineState, std::string> InputMethodSession::engine() const {
  if (framework_ == Framework::Ibus) {
    const auto engine = ibus_engine(env_);
    if (!engine) return std::unexpected(engine.error());
    return EngineState{*engine, !engine->starts_with("xkb:")};
  }
  const auto state = fcitx_call(env_, "State");
  if (!state) return std::unexpected(state.error());
  const auto method = fcitx_call(env_, "CurrentInputMethod");
  if (!method) return std::unexpected(method.error());
  // "(2,)": 2 is active; "('pinyin',)".
  const auto quote = method->find('\'');
  const auto end = method->rfind('\'');
  const std::string name =
      quote != std::string::npos && end > quote ? method->substr(quote + 1, end - quote - 1) : *method;
  return EngineState{name, *state == "(2,)"};
}

std::string InputMethodSession::log() const { return read_file(folder_.path() / "daemon.log"); }

void InputMethodSession::stop() {
  const auto daemons = processes_of(daemon_.pid());
  daemon_.stop();
  end_processes(daemons);
  const auto bus = processes_of(bus_.pid());
  bus_.stop();
  end_processes(bus);
}

InputMethodSession::~InputMethodSession() { stop(); }

}  // namespace velloquent::testing
