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
#include <optional>
#include <string>
#include <vector>

#include "doubles/gtk_thread_app.h"
#include "platform/linux/x11_platform.h"
#include "platform/platform.h"
#include "support/process.h"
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

inline std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

inline std::string unhex(std::string_view h) {
  std::string out;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Runs xdotool against the session and waits for it.
inline void xdotool(const XSession& session, std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  Child::Options o;
  o.env = session.environment();
  Child c = Child::spawn(args, o);
  ASSERT_EQ(c.wait(kWait), 0) << args[1];
}

// One test client window; stopped when destroyed.
class Client {
 public:
  Client(const XSession& session, bool textview, const std::string& title = "client") {
    fifo_ = dir_.path() / "commands";
    ::mkfifo(fifo_.c_str(), 0600);
    Child::Options o;
    o.env = session.environment();
    o.env["LANG"] = "C.UTF-8";
    o.env["GTK_IM_MODULE"] = "gtk-im-context-simple";
    o.env["NO_AT_BRIDGE"] = "1";
    o.pipe_stdout = true;
    // The client is built next to the test program.
    const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path() / "x11_test_client";
    std::vector<std::string> argv = {program.string(), "--commands=" + fifo_.string(), "--title=" + title};
    if (textview) {
      argv.push_back("--textview");
    }
    child_ = Child::spawn(argv, o);
    const auto ready = next("READY ", kClientReady);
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

  // The rest of the next line starting with prefix, skipping others (TEXT lines are remembered).
  std::optional<std::string> next(const std::string& prefix, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = child_.read_stdout_line(left);
      if (!line) {
        return std::nullopt;
      }
      if (line->rfind("TEXT ", 0) == 0) {
        text_ = unhex(line->substr(5));
      }
      if (line->rfind(prefix, 0) == 0) {
        return line->substr(prefix.size());
      }
    }
    return std::nullopt;
  }

  // Waits until the widget holds exactly text; returns what it last held.
  std::string wait_text(const std::string& text, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text_ != text && std::chrono::steady_clock::now() < deadline) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (!next("TEXT ", left)) {
        break;
      }
    }
    return text_;
  }

  void clear() {
    send("CLEAR");
    wait_text("");
  }

 private:
  TempDir dir_;
  std::filesystem::path fifo_;
  Child child_;
  int pid_ = 0;
  std::string text_;
};

}  // namespace velloquent::testing
