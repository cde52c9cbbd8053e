// Windows as the core sees them: the build description of a window with its webview, the handle
// that shows, hides, focuses, moves and closes it, and the events a window reports.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace velloquent::shell {

// Outcome of a fire-and-forget window operation: nothing, or the reason it failed.
using Outcome = std::expected<void, std::string>;

struct Position {
  double x = 0;
  double y = 0;
};

// Everything a window is built with. Sizes and positions are logical points; the window's one
// webview shows the embedded page at url (an app path such as "/" or "/src/overlay/index.html").
struct WindowConfig {
  std::string label;
  std::string url = "/";
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<double> min_width;
  std::optional<double> min_height;
  std::optional<Position> position;  // centred by the window manager when absent
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool decorations = true;
  bool shadow = true;
  bool transparent = false;  // the window and its webview
  bool always_on_top = false;
  bool focus = true;               // takes focus when shown (false: never takes the keyboard)
  bool accept_first_mouse = false;  // a click on an inactive window reaches the page
  bool visible = true;
};

class Window {
 public:
  virtual ~Window() = default;

  virtual const std::string& label() const = 0;

  virtual Outcome show() = 0;
  virtual Outcome hide() = 0;
  virtual Outcome set_focus() = 0;
  virtual Outcome unminimize() = 0;
  // Destroys the window (no close request is raised).
  virtual Outcome close() = 0;
  virtual Outcome set_always_on_top(bool on_top) = 0;
  virtual std::expected<bool, std::string> is_visible() = 0;
  // Top-left corner of the window frame, physical pixels.
  virtual std::expected<Position, std::string> outer_position() = 0;
  virtual std::expected<double, std::string> scale_factor() = 0;
  // Moves the window's webview inside the window and resizes it (logical points).
  virtual Outcome set_webview_bounds(Position position, double width, double height) = 0;
  // Starts a window-manager move with the pointer, as a press on a title bar would.
  virtual Outcome start_dragging() = 0;
  // Platform hook for floating windows: on every workspace, above others, out of taskbar and pager.
  virtual Outcome apply_collection_behavior() = 0;
};

struct WindowEvent {
  // PageLoaded: the window's webview has committed a new document (its first page, or a reload).
  enum class Kind { CloseRequested, Moved, Focused, Blurred, Destroyed, PageLoaded };
  Kind kind = Kind::CloseRequested;
  Position position;  // Moved: the new outer position, physical pixels

  // A close request goes ahead unless the handler prevents it.
  void prevent_close() { close_prevented = true; }
  bool close_prevented = false;
};

// A monitor in the space the framework places windows in: origin at the top-left of the primary
// monitor, physical pixels, with its scale factor.
struct Monitor {
  Position position;
  double width = 0;
  double height = 0;
  double scale = 1;
};

// Events of the application as a whole.
enum class RunEvent { Ready, Reopen, ExitRequested };

}  // namespace velloquent::shell
