#include "platform/linux/frontmost_x11.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <signal.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace velloquent::platform::x11 {

namespace {

// Source indication of a pager: the window manager honours the request without focus-stealing checks.
constexpr long kSourcePager = 2;
// How far up the window tree the top-level of the focus window is looked for.
constexpr int kMaxWindowDepth = 32;

// GDK's connection, or null without an X display.
Display* gdk_xdisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    return nullptr;
  }
  return GDK_DISPLAY_XDISPLAY(display);
}

// The longs of a 32-bit property (windows or cardinals).
std::vector<unsigned long> long_property(Display* d, Window w, const char* name, Atom type) {
  std::vector<unsigned long> out;
  GdkDisplay* gdisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdisplay);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1L << 16, False, type, &actual, &format,
                                        &count, &after, &data);
  gdk_x11_display_error_trap_pop_ignored(gdisplay);
  if (status == Success && data != nullptr && format == 32) {
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    out.assign(values, values + count);
  }
  if (data != nullptr) {
    XFree(data);
  }
  return out;
}

std::optional<std::int32_t> pid_of(Display* d, Window w) {
  const auto pid = long_property(d, w, "_NET_WM_PID", XA_CARDINAL);
  if (pid.empty() || pid[0] == 0) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(pid[0]);
}

// The WM_CLASS of a window, if it has one.
std::optional<std::pair<std::string, std::string>> class_of(Display* d, Window w) {
  GdkDisplay* gdisplay = gdk_display_get_default();
  gdk_x11_display_error_trap_push(gdisplay);
  XClassHint hint{nullptr, nullptr};
  const Status got = XGetClassHint(d, w, &hint);
  gdk_x11_display_error_trap_pop_ignored(gdisplay);
  if (got == 0) return std::nullopt;
  std::pair<std::string, std::string> names{hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return names;
}

// The names of the window holding the input focus when that is not the top-level itself and has a
// WM_CLASS of its own (a toolkit's focus proxy inside the active window).
void add_focus_names(Display* d, WindowIdentity& top) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  if (focus == None || focus == PointerRoot || focus == static_cast<Window>(top.id)) return;
  if (auto names = class_of(d, focus)) {
    top.focus_instance = names->first;
    top.focus_class = names->second;
  }
}

// The window with the input focus, or the nearest of its ancestors with a WM_CLASS (a top-level).
std::optional<WindowIdentity> focus_top_level(Display* d) {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  GdkDisplay* gdisplay = gdk_display_get_default();
  for (int depth = 0; focus != None && focus != PointerRoot && depth < kMaxWindowDepth; ++depth) {
    if (auto names = class_of(d, focus)) return WindowIdentity{focus, names->first, names->second, "", ""};
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    gdk_x11_display_error_trap_push(gdisplay);
    const Status ok = XQueryTree(d, focus, &root, &parent, &children, &count);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    if (children != nullptr) XFree(children);
    if (ok == 0 || parent == root) break;
    focus = parent;
  }
  return std::nullopt;
}

class EwmhWorkspace final : public Workspace {
 public:
  std::optional<WindowIdentity> frontmost_window() override {
    Display* d = gdk_xdisplay();
    if (d == nullptr) {
      return std::nullopt;
    }
    const auto active = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active.empty() && active[0] != None) {
      const auto w = static_cast<Window>(active[0]);
      auto names = class_of(d, w);
      WindowIdentity out{w, names ? names->first : "", names ? names->second : "", "", ""};
      add_focus_names(d, out);
      return out;
    }
    // Without a window manager that names it: where the keys go.
    return focus_top_level(d);
  }

  std::optional<std::int32_t> frontmost_application_pid() override {
    Display* d = gdk_xdisplay();
    if (d == nullptr) {
      return std::nullopt;
    }
    const auto active = long_property(d, DefaultRootWindow(d), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (active.empty() || active[0] == None) {
      return std::nullopt;
    }
    return pid_of(d, static_cast<Window>(active[0]));
  }

  std::optional<bool> activate_application(std::int32_t pid) override {
    if (pid <= 0 || (::kill(pid, 0) != 0 && errno == ESRCH)) {
      return std::nullopt;
    }
    Display* d = gdk_xdisplay();
    if (d == nullptr) {
      return std::nullopt;
    }
    const Window root = DefaultRootWindow(d);
    auto clients = long_property(d, root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (clients.empty()) {
      clients = long_property(d, root, "_NET_CLIENT_LIST", XA_WINDOW);
    }
    // The topmost of the process's windows (the stacking list runs bottom to top).
    Window target = None;
    for (const auto w : clients) {
      if (pid_of(d, static_cast<Window>(w)) == pid) {
        target = static_cast<Window>(w);
      }
    }
    if (target == None) {
      return std::nullopt;
    }
    return ask_activation(d, target);
  }

  std::optional<bool> activate_window(std::uint64_t id) override {
    Display* d = gdk_xdisplay();
    if (d == nullptr || id == 0 || !exists(d, static_cast<Window>(id))) {
      return std::nullopt;
    }
    return ask_activation(d, static_cast<Window>(id));
  }

 private:
  static bool exists(Display* d, Window w) {
    GdkDisplay* gdisplay = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gdisplay);
    XWindowAttributes attributes{};
    const Status got = XGetWindowAttributes(d, w, &attributes);
    gdk_x11_display_error_trap_pop_ignored(gdisplay);
    return got != 0;
  }

  // A _NET_ACTIVE_WINDOW request for the window, as a pager asks it.
  static bool ask_activation(Display* d, Window target) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = kSourcePager;
    ev.xclient.data.l[1] = CurrentTime;
    const Status sent =
        XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d);
    return sent != 0;
  }
};

}  // namespace

std::shared_ptr<Workspace> make_ewmh_workspace() { return std::make_shared<EwmhWorkspace>(); }

}  // namespace velloquent::platform::x11
