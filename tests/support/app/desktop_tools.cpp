/*
 * Runs desktop tools as child processes on a given environment and reads what they print, and
 * looks at other processes from outside. run_tool is the base: visible_windows and bus_name_of
 * call it and parse the xdotool or gdbus output. start_reporting instead leaves its child running
 * once the output file holds the ready text. request_window_close talks to the X server directly
 * through Xlib, and environment_of reads /proc.
 */
#include "support/app/desktop_tools.h"

#include <X11/Xlib.h>

#include <regex>
#include <sstream>

#include "support/process.h"

namespace velloquent::testing {

ToolResult run_tool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds timeout) {
  TempDir dir;
  Child::Options options;
  options.env = env;
  options.stdout_file = dir.path() / "out";
  options.stderr_file = dir.path() / "err";
  Child child = Child::spawn(argv, options);
  ToolResult result;
  // On timeout the child is stopped and status stays -1, but what it printed until then is still
  // returned.
  if (auto status = child.wait(timeout)) {
    result.status = *status;
  } else {
    child.stop();
  }
  result.out = read_file(dir.path() / "out");
  return result;
}

std::expected<Child, std::string> start_reporting(const std::vector<std::string>& argv,
                                                  const std::map<std::string, std::string>& env,
                                                  const std::filesystem::path& out, const std::string& ready,
                                                  std::chrono::milliseconds deadline) {
  Child::Options options;
  options.env = env;
  options.stdout_file = out;
  Child child = Child::spawn(argv, options);
  // The whole file is read again on each poll, so the ready text counts anywhere in it, even
  // mid-line.
  if (!wait_until([&] { return read_file(out).find(ready) != std::string::npos; }, deadline)) {
    child.stop();
    // The error is the output file's name, a colon, and everything the helper wrote before the
    // deadline.
    return std::unexpected(out.filename().string() + ": " + read_file(out));
  }
  return child;
}

std::vector<std::string> visible_windows(pid_t pid, const std::string& name_pattern,
                                         const std::map<std::string, std::string>& env) {
  const auto r = run_tool({"xdotool", "search", "--onlyvisible", "--all", "--pid", std::to_string(pid), "--name",
                           name_pattern},
                          env);
  // xdotool prints one decimal window id per line; a failed search leaves out empty and gives no
  // ids.
  std::vector<std::string> ids;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) ids.push_back(line);
  }
  return ids;
}

bool request_window_close(const std::string& display, const std::string& window_id) {
  Display* x = XOpenDisplay(display.c_str());
  if (!x) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  // std::stoul throws on a non-numeric id, so window_id must be decimal as xdotool search prints
  // it.
  event.xclient.window = static_cast<::Window>(std::stoul(window_id));
  event.xclient.message_type = XInternAtom(x, "_NET_CLOSE_WINDOW", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = CurrentTime;
  event.xclient.data.l[1] = 2;  // from a pager or taskbar
  // Sent to the root window with the substructure masks so the window manager gets it; a nonzero
  // status only means the event was sent, not that the window closed.
  const Status sent = XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask,
                                 &event);
  XFlush(x);
  XCloseDisplay(x);
  return sent != 0;
}

std::optional<std::string> bus_name_of(pid_t pid, const std::map<std::string, std::string>& env) {
  const auto names = run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                               "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.ListNames"},
                              env);
  const std::regex unique("':[0-9]+\\.[0-9]+'");
  for (auto it = std::sregex_iterator(names.out.begin(), names.out.end(), unique); it != std::sregex_iterator(); ++it) {
    // The match keeps its quotes: "':1.42'" has 7 characters, and substr(1, 5) gives ":1.42".
    const std::string name = it->str().substr(1, it->str().size() - 2);
    const auto owner = run_tool({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                                 "/org/freedesktop/DBus", "--method",
                                 "org.freedesktop.DBus.GetConnectionUnixProcessID", name},
                                env);
    // gdbus prints "(uint32 1234,)"; the comma keeps pid 12 from matching 1234. The first owning
    // name wins.
    if (owner.out.find("uint32 " + std::to_string(pid) + ",") != std::string::npos) return name;
  }
  return std::nullopt;
}

std::map<std::string, std::string> environment_of(pid_t pid) {
  std::map<std::string, std::string> env;
  const std::string text = read_file("/proc/" + std::to_string(pid) + "/environ");
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(start, end - start);
    // Entries without '=' are dropped, and a later duplicate key overwrites an earlier one.
    if (const auto eq = entry.find('='); eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
    start = end + 1;
  }
  return env;
}

}  // namespace velloquent::testing
