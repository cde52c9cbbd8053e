// Test support: child processes started and stopped by their own pid, waits with deadlines, and
// scratch directories.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velloquent::testing {

// A child process. Stopped (SIGTERM, then SIGKILL after a grace period) when destroyed.
class Child {
 public:
  struct Options {
    std::map<std::string, std::string> env;   // added to (or replacing in) the parent's environment
    std::vector<std::string> unset_env;       // removed from the child's environment
    std::optional<std::filesystem::path> cwd;
    std::optional<std::filesystem::path> stdout_file;  // default: inherit
    std::optional<std::filesystem::path> stderr_file;  // default: inherit
    bool pipe_stdout = false;                          // read with read_stdout_line
    bool new_process_group = true;
  };

  Child() = default;
  static Child spawn(const std::vector<std::string>& argv, const Options& options);
  static Child spawn(const std::vector<std::string>& argv) { return spawn(argv, Options{}); }
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running();
  // Sends SIGTERM to the child (and its group), waits up to grace, then SIGKILL. Returns the status.
  int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Waits for exit up to the deadline; the exit status (or 128+signal) or nullopt on time-out.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  // A line from the piped stdout, waiting up to timeout.
  std::optional<std::string> read_stdout_line(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int stdout_fd_ = -1;
  bool group_ = true;
  std::optional<int> status_;
  std::string pending_;
};

// Polls pred every interval until it holds or the timeout passes. Returns whether it held.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// A fresh directory under $TMPDIR, removed with everything in it when destroyed.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole file contents, or empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, std::string_view content);

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_tcp_port();

// Path of a program on PATH, or empty.
std::string find_program(const std::string& name);

// The parent of every process now running, from /proc/<pid>/stat.
std::map<pid_t, pid_t> process_parents();
// Processes whose parent is pid.
std::vector<pid_t> children_of(pid_t pid);
// root and every process below it.
std::vector<pid_t> process_tree(pid_t root);
// The sum over process_tree(root) of a kilobyte figure of /proc/<pid>/<file>: the number after
// the line's label, such as "VmRSS:" in "status" or "Pss:" in "smaps_rollup".
long process_tree_kb(pid_t root, const std::string& file, const std::string& label);

}  // namespace velloquent::testing
