// Shared pieces of the X11 tests: the session (Xvfb, D-Bus, openbox), a GTK main loop standing in for
// the main thread with the Linux platform in its managed state, a tap on the key monitor's events,
// test client windows and xdotool.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "doubles/gtk_thread_app.h"
#include "platform/linux/x11_platform.h"
#include "platform/platform.h"
#include "support/host_output.h"
#include "support/process.h"
#include "support/reporting_child.h"
#include "support/x_session.h"

namespace velloquent::testing {

namespace vp = velloquent::platform;
using std::chrono::milliseconds;
using std::chrono::seconds;

inline constexpr auto kWait = seconds(15);
// A new client window gets the focus only once openbox has worked through the key-map changes of the
// text typed before it (two per character typed through a lent key code): 13-18 s after a test that
// typed 30 such characters on a busy machine, 25-32 s after 60.
inline constexpr auto kClientReady = seconds(90);

// Passes the real monitor's events on, keeping a copy for the test.
class TapSource final : public vp::KeyMonitorSource {
 public:
  explicit TapSource(std::shared_ptr<vp::KeyMonitorSource> inner) : inner_(std::move(inner)) {}
  std::expected<void, std::string> start(Handler handler) override {
    return inner_->start([this, handler](const vp::KeyEvent& e, bool global) {
      {
        std::lock_guard lock(mutex_);
        events_.push_back(e);
      }
      handler(e, global);
    });
  }
  std::vector<vp::KeyEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }
  bool wait_for(std::uint16_t code, std::uint64_t flag, bool flag_set) const {
    return wait_until(
        [&] {
          for (const auto& e : events()) {
            if (e.key_code == code && ((e.modifier_flags & flag) != 0) == flag_set) {
              return true;
            }
          }
          return false;
        },
        kWait);
  }

 private:
  std::shared_ptr<vp::KeyMonitorSource> inner_;
  mutable std::mutex mutex_;
  std::vector<vp::KeyEvent> events_;
};

// Runs xdotool against the session and waits for it.
inline void xdotool(const XSession& session, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  Child::Options o;
  o.env = session.environment();
  Child c = Child::spawn(args, o);
  ASSERT_EQ(c.wait(kWait), 0) << args[1];
}

// A client program built next to the test program.
inline std::string built_here(const std::string& program) {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program).string();
}

// One test client window (x11_test_client); stopped when destroyed.
class Client : public ReportingChild {
 public:
  Client(const XSession& session, bool textview, const std::string& title = "client") : ReportingChild(kWait) {
    fifo_ = dir_.path() / "commands";
    ::mkfifo(fifo_.c_str(), 0600);
    Child::Options o;
    o.env = session.environment();
    o.env["LANG"] = "C.UTF-8";
    o.env["GTK_IM_MODULE"] = "gtk-im-context-simple";
    o.env["NO_AT_BRIDGE"] = "1";
    std::vector<std::string> argv = {built_here("x11_test_client"), "--commands=" + fifo_.string(),
                                     "--title=" + title};
    if (textview) {
      argv.push_back("--textview");
    }
    const auto ready = start(argv, o, kClientReady);
    if (!ready) {
      throw std::runtime_error("test client did not come up");
    }
    pid_ = std::stoi(*ready);
  }

  int pid() const { return pid_; }

  void send(const std::string& command) {
    const int fd = ::open(fifo_.c_str(), O_WRONLY);
    const std::string line = command + "\n";
    (void)::write(fd, line.data(), line.size());
    ::close(fd);
  }

  void clear() {
    send("CLEAR");
    wait_text("");
  }

 private:
  TempDir dir_;
  std::filesystem::path fifo_;
  int pid_ = 0;
};

}  // namespace velloquent::testing
