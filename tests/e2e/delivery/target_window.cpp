/*
 * Finds and activates a target application's top-level window through the window manager's EWMH
 * properties. find() polls _NET_CLIENT_LIST for a mapped window whose pid and title match, and
 * returns a handle that keeps only the display name and window id. wm_class(), in_front() and
 * bring_to_front() each reopen the display by that name. bring_to_front() sends _NET_ACTIVE_WINDOW
 * requests and polls in_front() until the window is active and holds the focus.
 */
#include "target_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <optional>
#include <vector>

#include "support/process.h"

namespace velloquent::testing {

namespace {

// How often an activation is asked for again while the window manager has not carried it out.
constexpr auto kActivationRetry = std::chrono::milliseconds(250);

struct DisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// A failed XOpenDisplay gives a null pointer, for which unique_ptr never calls the closer.
DisplayPtr open(const std::string& name) { return DisplayPtr(XOpenDisplay(name.c_str())); }

// The 32-bit items of a window property.
std::vector<unsigned long> cardinals(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Asks for up to 4096 items of any type without deleting the property; a missing property leaves
  // data null and the result empty.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 4096, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (format == 32) {
      // Xlib hands format-32 data back as an array of long, even where long is 64 bits wide, so
      // the cast matches the layout.
      const auto* items = reinterpret_cast<const unsigned long*>(data);
      out.assign(items, items + count);
    }
    XFree(data);
  }
  return out;
}

std::string title_of(Display* display, Window window) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), 0, 4096, False,
                         XInternAtom(display, "UTF8_STRING", False), &type, &format, &count, &after,
                         &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  if (out.empty()) {
    char* name = nullptr;
    if (XFetchName(display, window, &name) && name != nullptr) {
      out = name;
      XFree(name);
    }
  }
  return out;
}

bool viewable(Display* display, Window window) {
  XWindowAttributes attributes{};
  // IsViewable needs the window and all its ancestors mapped; a failed attribute query counts as
  // not viewable.
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// Whether inner is outer or lies below it.
bool within(Display* display, Window inner, Window outer) {
  // Climbs through parents with XQueryTree. A focus of None or PointerRoot gives false, as does
  // reaching the root without meeting outer.
  for (Window w = inner; w != None && w != PointerRoot;) {
    if (w == outer) return true;
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &count)) return false;
    if (children != nullptr) XFree(children);
    if (w == root) return false;
    w = parent;
  }
  return false;
}

}  // namespace

std::expected<TargetWindow, std::string> TargetWindow::find(const std::string& display_name, pid_t pid,
                                                            const std::string& title_part,
                                                            std::chrono::milliseconds deadline) {
  auto display = open(display_name);
  if (!display) return std::unexpected("cannot open display " + display_name);
  std::optional<Window> found;
  std::string seen;
  const bool ok = wait_until(
      [&] {
        seen.clear();
        const Window root = DefaultRootWindow(display.get());
        for (const auto window : cardinals(display.get(), root, "_NET_CLIENT_LIST")) {
          const auto pids = cardinals(display.get(), window, "_NET_WM_PID");
          const auto title = title_of(display.get(), window);
          seen += "'" + title + "' ";
          // With pid 0 any process matches; otherwise the window needs exactly one _NET_WM_PID
          // item equal to pid, so a window lacking the property is skipped.
          if (pid != 0 && (pids.size() != 1 || static_cast<pid_t>(pids[0]) != pid)) continue;
          if (title.find(title_part) == std::string::npos || !viewable(display.get(), window)) continue;
          found = window;
          return true;
        }
        return false;
      },
      deadline, std::chrono::milliseconds(50));
  if (!ok) {
    return std::unexpected("no mapped window of pid " + std::to_string(pid) + " titled '" + title_part +
                           "'; managed windows: " + seen);
  }
  // The lookup connection closes here; the handle keeps only the display name and id.
  return TargetWindow(display_name, *found);
}

std::string TargetWindow::wm_class() const {
  auto display = open(display_);
  if (!display) return "";
  XClassHint hint{};
  std::string out;
  if (XGetClassHint(display.get(), id_, &hint)) {
    // A missing part becomes empty, so a name "field" with no class gives "field.".
    out = std::string(hint.res_name ? hint.res_name : "") + "." + (hint.res_class ? hint.res_class : "");
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return out;
}

bool TargetWindow::in_front() const {
  auto display = open(display_);
  if (!display) return false;
  const auto active = cardinals(display.get(), DefaultRootWindow(display.get()), "_NET_ACTIVE_WINDOW");
  // Being active alone is not enough: the focus must also lie in the window or one of its
  // children.
  if (active.size() != 1 || active[0] != id_) return false;
  Window focus = None;
  int revert = 0;
  XGetInputFocus(display.get(), &focus, &revert);
  return within(display.get(), focus, id_);
}

std::expected<void, std::string> TargetWindow::bring_to_front(std::chrono::milliseconds deadline) const {
  auto display = open(display_);
  if (!display) return std::unexpected("cannot open display " + display_);
  auto last_ask = std::chrono::steady_clock::time_point{};
  const bool ok = wait_until(
      [&] {
        if (in_front()) return true;
        // Polls run every 20 ms, but a new request goes out at most every 250 ms.
        if (std::chrono::steady_clock::now() - last_ask < kActivationRetry) return false;
        last_ask = std::chrono::steady_clock::now();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = id_;
        event.xclient.message_type = XInternAtom(display.get(), "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // asked by a pager: the window manager does not second-guess it
        event.xclient.data.l[1] = CurrentTime;
        // Sent to the root with the substructure masks, the form EWMH prescribes for requests to
        // the window manager, then flushed so it leaves without waiting.
        XSendEvent(display.get(), DefaultRootWindow(display.get()), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XFlush(display.get());
        return false;
      },
      deadline, std::chrono::milliseconds(20));
  if (!ok) return std::unexpected("window " + std::to_string(id_) + " did not come to the front with the focus");
  return {};
}

}  // namespace velloquent::testing
