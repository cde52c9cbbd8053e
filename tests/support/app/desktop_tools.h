// Desktop tools for the end-to-end tests and benchmarks: running xdotool, gdbus or import against the
// test's X session and reading what they print, starting the tests' helper programs that report to a
// file, and looking at a process from outside.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace velloquent::testing {

struct ToolResult {
  int status = -1;
  std::string out;
};

// Runs argv with env added, waits up to timeout, returns its status and standard output.
ToolResult run_tool(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                    std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Starts argv with env, its standard output going to out, and waits up to deadline until out holds
// ready: the helper programs of the tests (a clipboard owner, manager or history tool) report there.
// Otherwise stops it and gives what it wrote.
std::expected<Child, std::string> start_reporting(const std::vector<std::string>& argv,
                                                  const std::map<std::string, std::string>& env,
                                                  const std::filesystem::path& out, const std::string& ready,
                                                  std::chrono::milliseconds deadline);

// Ids of the visible top-level windows of pid whose name matches the pattern.
std::vector<std::string> visible_windows(pid_t pid, const std::string& name_pattern,
                                         const std::map<std::string, std::string>& env);

// Asks the window manager of display to close the window (_NET_CLOSE_WINDOW, as a taskbar or the
// title bar's close button does). Returns whether the request was sent.
bool request_window_close(const std::string& display, const std::string& window_id);

// The unique D-Bus name that pid holds on the session bus, if any.
std::optional<std::string> bus_name_of(pid_t pid, const std::map<std::string, std::string>& env);

// The environment a process was started with.
std::map<std::string, std::string> environment_of(pid_t pid);

}  // namespace velloquent::testing
