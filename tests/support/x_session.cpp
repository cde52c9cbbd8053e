/*
 * Sets up a throwaway X session for tests. Xvfb reports its display number through a pipe. A
 * session D-Bus daemon is started when requested and reports its address on standard output. An
 * openbox window manager is started when requested, and the constructor waits until xprop shows
 * that it manages the root window. environment() and export_to_environment() both pass on the
 * display and, when D-Bus runs, its address. The destructor stops the children in reverse order of
 * start.
 */
#include "support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace velloquent::testing {

namespace {

// Reads one line the child writes to fd, up to the timeout.
std::string read_line_from(int fd, std::chrono::milliseconds timeout) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polling in 100 ms slices keeps the overall deadline accurate even when nothing arrives.
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) {
      continue;
    }
    char c = 0;
    // A single byte at a time, so nothing past the newline is taken from the pipe.
    const ssize_t n = ::read(fd, &c, 1);
    // End of file (the writer closed its end) or a read error ends the wait with what was read so
    // far.
    if (n <= 0) {
      break;
    }
    if (c == '\n') {
      return line;
    }
    line.push_back(c);
  }
  // On timeout a partial line is returned, which is empty when nothing came.
  return line;
}

}  // namespace

XSession::XSession(const Options& options) {
  // Xvfb picks a free display and writes its number to the inherited descriptor.
  int fds[2];
  if (::pipe(fds) != 0) {
    throw std::runtime_error("pipe failed");
  }
  Child::Options xo;
  xo.stderr_file = dir_.path() / "xvfb.log";
  xvfb_ = Child::spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", options.screen, "-nolisten",
                        "tcp", "-noreset", "+extension", "XInputExtension", "+extension", "XTEST"},
                       xo);
  ::close(fds[1]);
  // Closing the parent's write end first means that, once Xvfb closes its copy or exits, the read
  // sees end of file instead of waiting out the 20 s.
  const std::string number = read_line_from(fds[0], std::chrono::seconds(20));
  ::close(fds[0]);
  if (number.empty()) {
    throw std::runtime_error("Xvfb did not report a display: " + read_file(dir_.path() / "xvfb.log"));
  }
  // Example: Xvfb reports "1", so DISPLAY becomes ":1".
  display_ = ":" + number;

  if (options.dbus) {
    Child::Options dopt;
    dopt.pipe_stdout = true;
    dopt.env = {{"DISPLAY", display_}};
    // --print-address=1 writes the bus address to descriptor 1, which is piped here.
    dbus_ = Child::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"}, dopt);
    if (auto addr = dbus_.read_stdout_line(std::chrono::seconds(10))) {
      dbus_address_ = *addr;
    } else {
      throw std::runtime_error("dbus-daemon did not report its address");
    }
  }
  if (options.window_manager) {
    Child::Options wo;
    // openbox needs DISPLAY (and the bus, when there is one) to reach this session.
    wo.env = environment();
    wo.stderr_file = dir_.path() / "openbox.log";
    wo.stdout_file = dir_.path() / "openbox.log";
    wm_ = Child::spawn({"openbox", "--sm-disable"}, wo);
    // openbox is up once it owns the WM selection; xprop on the root shows _NET_SUPPORTING_WM_CHECK.
    const bool up = wait_until(
        [&] {
          Child::Options po;
          po.env = environment();
          po.stdout_file = dir_.path() / "xprop.out";
          // The output of an earlier probe is removed first, so only this probe's output can pass
          // the check.
          std::filesystem::remove(dir_.path() / "xprop.out");
          Child probe = Child::spawn({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"}, po);
          // Each probe may take up to 5 s; the loop retries every 50 ms for up to 20 s in all.
          probe.wait(std::chrono::seconds(5));
          return read_file(dir_.path() / "xprop.out").find("window id") != std::string::npos;
        },
        std::chrono::seconds(20), std::chrono::milliseconds(50));
    if (!up) {
      throw std::runtime_error("openbox did not start: " + read_file(dir_.path() / "openbox.log"));
    }
  }
}

XSession::~XSession() {
  // Reverse order of start: clients first, the X server last.
  wm_.stop();
  dbus_.stop();
  xvfb_.stop();
}

void XSession::export_to_environment() const {
  ::setenv("DISPLAY", display_.c_str(), 1);
  if (!dbus_address_.empty()) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", dbus_address_.c_str(), 1);
  }
}

std::map<std::string, std::string> XSession::environment() const {
  // DISPLAY is always set; the bus address only when dbus-daemon was started.
  std::map<std::string, std::string> env{{"DISPLAY", display_}};
  if (!dbus_address_.empty()) {
    env["DBUS_SESSION_BUS_ADDRESS"] = dbus_address_;
  }
  return env;
}

}  // namespace velloquent::testing
