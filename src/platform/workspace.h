// The frontmost application and the activation of a running application by its process id, or of a
// window by its id when it names no process. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace velloquent::platform {

// A top-level window: its id (an X window id here) and the two names of its WM_CLASS; and those of
// the window inside it that holds the keyboard focus when that one has a WM_CLASS of its own (a
// toolkit's focus proxy, as Java's AWT has), empty otherwise.
struct WindowIdentity {
  std::uint64_t id = 0;
  std::string instance;
  std::string wm_class;
  std::string focus_instance;
  std::string focus_class;
};

class Workspace {
 public:
  virtual ~Workspace() = default;
  // The process id of the application in front, or nullopt when none is.
  virtual std::optional<std::int32_t> frontmost_application_pid() = 0;
  // Brings the application with this pid to the front, ignoring other applications. nullopt when no
  // such application is running; otherwise whether the activation was sent.
  virtual std::optional<bool> activate_application(std::int32_t pid) = 0;
  // The window in front, the one that key events reach, or nullopt when none is known.
  virtual std::optional<WindowIdentity> frontmost_window() { return std::nullopt; }
  // Brings this top-level window to the front (for a window that names no process). nullopt when it
  // no longer exists; otherwise whether the activation was sent.
  virtual std::optional<bool> activate_window(std::uint64_t id) {
    (void)id;
    return std::nullopt;
  }
};

}  // namespace velloquent::platform
