// The window of a target application on the test's X server, found and brought to the front through
// the window manager's EWMH properties: the managed window (_NET_CLIENT_LIST) of a process
// (_NET_WM_PID) whose title holds a given text and that is mapped, made the active window
// (_NET_ACTIVE_WINDOW, asked as a pager would) and holding the keyboard focus.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>

namespace velloquent::testing {

class TargetWindow {
 public:
  // Waits up to deadline until pid has a mapped managed window whose title holds title_part. A pid of
  // 0 takes any process's window, for toolkits whose windows name no process (Tk).
  static std::expected<TargetWindow, std::string> find(const std::string& display, pid_t pid,
                                                       const std::string& title_part,
                                                       std::chrono::milliseconds deadline);

  unsigned long id() const { return id_; }
  // WM_CLASS as "instance.class".
  std::string wm_class() const;

  // Asks the window manager to activate the window, again until it is the active window and the
  // keyboard focus is in it, or the deadline passes.
  std::expected<void, std::string> bring_to_front(std::chrono::milliseconds deadline) const;
  // Whether it is the active window with the keyboard focus in it now.
  bool in_front() const;

 private:
  TargetWindow(std::string display, unsigned long id) : display_(std::move(display)), id_(id) {}
  std::string display_;
  unsigned long id_ = 0;
};

}  // namespace velloquent::testing
