/*
 * Restarts the process in place. own_arguments splits /proc/self/cmdline into the original
 * arguments. replace_process flushes every logger, marks inherited descriptors close-on-exec and
 * calls execv. Flushing comes before execv because the new image discards whatever the loggers
 * still buffer.
 */
#include "updater/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include "base/log.h"

namespace velloquent::updater {

namespace {

constexpr int kFirstInheritedFd = 3;

// Descriptors past standard input, output and error must not reach the new process: among them is
// the connection that holds the single-instance bus name.
void close_on_exec_from(int first) {
  // CLOSE_RANGE_CLOEXEC marks descriptors rather than closing them, so they stay usable if execv
  // fails; ~0U reaches the highest descriptor. When the call fails, /proc/self/fd is walked
  // instead.
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), ~0U, CLOSE_RANGE_CLOEXEC) == 0) {
    return;
  }
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    // "." and ".." parse as 0 and fall below first; the directory's own descriptor is left to
    // closedir.
    if (fd >= first && fd != own) {
      const int flags = ::fcntl(fd, F_GETFD);
      if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
  }
  ::closedir(dir);
}

}  // namespace

std::expected<std::vector<std::string>, std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) {
    return std::unexpected(std::string("cannot read the process's arguments"));
  }
  const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw.size()) {
    auto end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.emplace_back(raw.substr(start, end - start));
    // Each argument ends with a NUL, so stepping past it adds no empty last argument: "app\0-v\0"
    // gives ["app", "-v"].
    start = end + 1;
  }
  if (args.empty()) {
    return std::unexpected(std::string("the process has no arguments to restart with"));
  }
  return args;
}

std::string replace_process(const std::filesystem::path& executable, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  close_on_exec_from(kFirstInheritedFd);
  ::execv(executable.c_str(), argv.data());
  return std::error_code(errno, std::generic_category()).message();
}

}  // namespace velloquent::updater
