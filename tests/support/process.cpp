/*
 * Starts, watches and stops child processes for the tests, and reads the process table.
 * Child::spawn forks and execs with an edited copy of the parent's environment and, by default, a
 * process group of its own. running, wait and stop reap the child through waitpid and keep its
 * status; read_stdout_line splits a stdout pipe into lines. The destructor and move assignment
 * stop any process still held. The /proc readers map each process to its parent, and children,
 * whole trees and summed memory figures are worked out from that map.
 */
#include "support/process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace velloquent::testing {

namespace fs = std::filesystem;

Child Child::spawn(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) {
    throw std::invalid_argument("Child::spawn: empty argv");
  }
  // Build the environment before forking: no allocation between fork and exec.
  std::map<std::string, std::string> env;
  // The child's environment is the parent's minus unset_env, then overlaid with env. Because env
  // is applied last, a key named in both lists ends up set to its env value.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string kv(*e);
    const auto eq = kv.find('=');
    if (eq != std::string::npos) {
      env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& k : options.unset_env) {
    env.erase(k);
  }
  for (const auto& [k, v] : options.env) {
    env[k] = v;
  }
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : env) {
    env_strings.push_back(k + "=" + v);
  }
  std::vector<char*> envp;
  for (auto& s : env_strings) {
    envp.push_back(s.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) {
    argp.push_back(s.data());
  }
  argp.push_back(nullptr);

  int out_fd = -1;
  int err_fd = -1;
  // dup2 onto descriptors 1 and 2 drops O_CLOEXEC, so only the redirected copies survive the exec.
  // O_APPEND lets stdout and stderr share a single log file.
  if (options.stdout_file) {
    out_fd = ::open(options.stdout_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (options.stderr_file) {
    err_fd = ::open(options.stderr_file->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  int pipe_fds[2] = {-1, -1};
  if (options.pipe_stdout && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  std::string cwd = options.cwd ? options.cwd->string() : std::string();
  const std::string path = argv[0];
  const bool group = options.new_process_group;

  const pid_t pid = ::fork();
  if (pid < 0) {
    throw std::runtime_error("fork failed");
  }
  // The child only makes system calls on data prepared above. A stdout pipe takes precedence over
  // stdout_file. Exit status 126 reports a failed chdir, 127 a failed execvpe.
  if (pid == 0) {
    if (group) {
      ::setpgid(0, 0);
    }
    if (pipe_fds[1] >= 0) {
      ::dup2(pipe_fds[1], 1);
    } else if (out_fd >= 0) {
      ::dup2(out_fd, 1);
    }
    if (err_fd >= 0) {
      ::dup2(err_fd, 2);
    }
    if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) {
      ::_exit(126);
    }
    // The signal mask survives exec; clearing it lets the program receive SIGTERM even if the
    // forking thread had it blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execvpe(path.c_str(), argp.data(), envp.data());
    ::_exit(127);
  }
  // The parent's copy of the pipe's write end must be closed, or read_stdout_line would never see
  // end of file after the child exits.
  if (out_fd >= 0) {
    ::close(out_fd);
  }
  if (err_fd >= 0) {
    ::close(err_fd);
  }
  Child c;
  c.pid_ = pid;
  c.group_ = group;
  if (group) {
    ::setpgid(pid, pid);  // both sides set it, so the group exists whichever runs first
  }
  if (pipe_fds[1] >= 0) {
    ::close(pipe_fds[1]);
    c.stdout_fd_ = pipe_fds[0];
  }
  return c;
}

// The source is left with pid -1 and fd -1, so its destructor neither stops the process nor closes
// the pipe.
Child::Child(Child&& o) noexcept
    : pid_(o.pid_), stdout_fd_(o.stdout_fd_), group_(o.group_), status_(o.status_), pending_(std::move(o.pending_)) {
  o.pid_ = -1;
  o.stdout_fd_ = -1;
}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    if (pid_ > 0) {
      stop();
    }
    if (stdout_fd_ >= 0) {
      ::close(stdout_fd_);
    }
    pid_ = o.pid_;
    stdout_fd_ = o.stdout_fd_;
    group_ = o.group_;
    status_ = o.status_;
    pending_ = std::move(o.pending_);
    o.pid_ = -1;
    o.stdout_fd_ = -1;
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0) {
    stop();
  }
  if (stdout_fd_ >= 0) {
    ::close(stdout_fd_);
  }
}

// The child is reaped at most once: once status_ is set, later calls return false without calling
// waitpid. A death by signal is stored as 128 plus its number, so SIGTERM (15) gives 143.
bool Child::running() {
  if (pid_ <= 0 || status_) {
    return false;
  }
  int st = 0;
  const pid_t r = ::waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
  }
  return r == 0;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) {
    return status_;
  }
  wait_until([this] { return !running(); }, timeout, std::chrono::milliseconds(5));
  return status_;
}

// With a group, the negative pid signals every member, and the second kill reaches the child
// itself as well. If the wait after SIGKILL also runs out, -1 is returned. pid_ is cleared in
// every case, so the destructor does nothing afterwards.
int Child::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) {
    return status_.value_or(-1);
  }
  if (running()) {
    ::kill(group_ ? -pid_ : pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    if (!wait(grace)) {
      ::kill(group_ ? -pid_ : pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      wait(std::chrono::milliseconds(5000));
    }
  } else if (group_) {
    ::kill(-pid_, SIGKILL);  // leftovers of the child's own group
  }
  pid_ = -1;
  return status_.value_or(-1);
}

// With pending_ holding "ab\ncd", this returns "ab" and keeps "cd". A poll that times out or is
// interrupted goes back to the deadline check. At end of file the pipe is closed, and any
// unterminated remainder is returned once.
std::optional<std::string> Child::read_stdout_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (const auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || stdout_fd_ < 0) {
      return std::nullopt;
    }
    pollfd p{stdout_fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char buf[4096];
    const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n <= 0) {
      ::close(stdout_fd_);
      stdout_fd_ = -1;
      if (!pending_.empty()) {
        std::string line = std::move(pending_);
        pending_.clear();
        return line;
      }
      return std::nullopt;
    }
    pending_.append(buf, static_cast<std::size_t>(n));
  }
}

// pred is tried once more at the deadline, so a condition that came true during the last sleep
// still counts.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (pred()) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return pred();
    }
    std::this_thread::sleep_for(interval);
  }
}

// An unset or empty TMPDIR falls back to /tmp; mkdtemp fills in the Xs and creates the directory
// for its owner only.
TempDir::TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/velloquent-test-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view content) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

int free_tcp_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Directories are tried in PATH order and the first executable match wins. An empty PATH entry
// yields the bare name, which is checked against the current directory.
std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::stringstream ss(p);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    const fs::path candidate = fs::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) {
      return candidate.string();
    }
  }
  return {};
}

// Only all-digit entries are processes. One that exits mid-scan gives an empty line with no ')'
// and is skipped.
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parent;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: the command may hold spaces, so read after the last ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[static_cast<pid_t>(std::stoi(name))] = ppid;
  }
  return parent;
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> out;
  for (const auto& [child, parent] : process_parents()) {
    if (parent == pid) out.push_back(child);
  }
  return out;
}

// Each process walks up through its ancestors until it reaches root, pid 1, or a parent missing
// from the map. For root 100, process 300, whose parent 200 has parent 100, is included.
std::vector<pid_t> process_tree(pid_t root) {
  const auto parent = process_parents();
  std::vector<pid_t> out;
  for (const auto& [pid, ppid] : parent) {
    pid_t p = pid;
    while (p > 1 && p != root) {
      const auto up = parent.find(p);
      p = up == parent.end() ? 0 : up->second;
    }
    if (p == root) out.push_back(pid);
  }
  return out;
}

// The label is matched as a prefix, so it should keep its colon: "Pss" alone would also count
// "Pss_Anon:" lines. atol skips the spaces and stops at " kB", so "VmRSS:    1234 kB" adds 1234.
long process_tree_kb(pid_t root, const std::string& file, const std::string& label) {
  long total = 0;
  for (const pid_t pid : process_tree(root)) {
    std::ifstream figures("/proc/" + std::to_string(pid) + "/" + file);
    for (std::string line; std::getline(figures, line);) {
      if (line.starts_with(label)) total += std::atol(line.c_str() + label.size());
    }
  }
  return total;
}

}  // namespace velloquent::testing
