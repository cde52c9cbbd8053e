/*
 * Turns SIGTERM, SIGINT and SIGHUP into a quit callback that runs on the GLib main loop. The
 * signal handler records the quit request and writes one byte into a non-blocking pipe. A GLib fd
 * source watches the pipe's read end, and on_wake drains it and calls on_quit. The constructor
 * saves each signal's previous disposition before installing the handler. The destructor restores
 * those dispositions first, then clears the shared write end before closing the pipe.
 */
#include "shell/gtk/quit_signals.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <utility>

#include "base/log.h"
#include "shell/quit_request.h"

namespace velloquent::shell::gtk {
namespace {

struct QuitSignal {
  int number;
  const char* name;
};
constexpr std::array<QuitSignal, 3> kQuitSignals = {{{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}}};

// The write end of the wake-up pipe, for the handler; -1 while none is installed.
std::atomic<int> g_wake_fd{-1};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

void on_quit_signal(int) {
  // The handler's write may change errno, and the interrupted code can read errno right after the
  // handler returns.
  const int saved_errno = errno;
  request_quit();
  const int fd = g_wake_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe already holds a wake-up; nothing more is needed.
    [[maybe_unused]] const auto written = ::write(fd, &byte, 1);
  }
  errno = saved_errno;
}

bool ignored_at_start(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_IGN;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {
  auto log = base::logger(base::kTargetLib);
  int fds[2];
  // O_NONBLOCK keeps the handler's write from blocking on a full pipe and lets on_wake's read loop
  // stop once the pipe is empty; O_CLOEXEC keeps both ends out of child processes.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    log->error("Quit signals: no wake-up pipe (errno {}); signals keep their default action", errno);
    return;
  }
  read_fd_ = fds[0];
  // Published before any handler is installed, so the very first signal can already wake the loop.
  g_wake_fd.store(fds[1]);
  source_ = g_unix_fd_add(read_fd_, G_IO_IN, &QuitSignals::on_wake, this);
  for (const auto& signal : kQuitSignals) {
    struct sigaction previous {};
    // A signal whose current disposition cannot be read is left untouched and is not recorded for
    // restoring.
    if (::sigaction(signal.number, nullptr, &previous) != 0) continue;
    if (ignored_at_start(previous)) {
      // Whoever started us (nohup, a launcher) asked for this signal not to end the process.
      log->info("{} was ignored at start and stays ignored", signal.name);
      continue;
    }
    struct sigaction action {};
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    if (::sigaction(signal.number, &action, nullptr) == 0) installed_.emplace_back(signal.number, previous);
  }
}

QuitSignals::~QuitSignals() {
  for (const auto& [signal, previous] : installed_) ::sigaction(signal, &previous, nullptr);
  // Taken out only after the old dispositions are back, and before the close, so a handler that
  // reads it afterwards sees -1 instead of a closed descriptor.
  const int write_fd = g_wake_fd.exchange(-1);
  if (source_ != 0) g_source_remove(source_);
  if (write_fd >= 0) ::close(write_fd);
  if (read_fd_ >= 0) ::close(read_fd_);
}

gboolean QuitSignals::on_wake(gint fd, GIOCondition, gpointer data) {
  std::array<char, 64> drain;
  // Reads until the pipe is empty, where the non-blocking read fails; bytes from several signals
  // that arrived before this runs therefore lead to one on_quit call.
  while (::read(fd, drain.data(), drain.size()) > 0) {
  }
  auto* self = static_cast<QuitSignals*>(data);
  if (self->on_quit_) self->on_quit_();
  // The source stays attached so that later signals wake the loop again.
  return G_SOURCE_CONTINUE;
}

}  // namespace velloquent::shell::gtk
