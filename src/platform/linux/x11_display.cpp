#include "platform/linux/x11_display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <cstdlib>
#include <map>
#include <mutex>

namespace velloquent::platform::x11 {

namespace {

std::mutex g_mutex;
std::map<Display*, int>& errors() {
  static std::map<Display*, int> m;
  return m;
}
XErrorHandler g_previous = nullptr;

int on_x_error(Display* display, XErrorEvent* event) {
  {
    std::lock_guard lock(g_mutex);
    if (auto it = errors().find(display); it != errors().end()) {
      ++it->second;
      return 0;
    }
  }
  return g_previous ? g_previous(display, event) : 0;
}

}  // namespace

void DisplayCloser::operator()(_XDisplay* display) const {
  {
    std::lock_guard lock(g_mutex);
    errors().erase(display);
  }
  XCloseDisplay(display);
}

DisplayPtr open_display(std::string* error) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    if (error) {
      const char* name = std::getenv("DISPLAY");
      *error = std::string("cannot open X display ") + (name ? name : "(DISPLAY not set)");
    }
    return nullptr;
  }
  {
    std::lock_guard lock(g_mutex);
    errors()[display] = 0;
  }
  // Not under g_mutex: setting the handler takes Xlib's process-wide lock, which a thread opening a
  // connection holds while it waits for a server that one of our connections has grabbed, and that
  // connection counts its errors under g_mutex before it lets the grab go.
  XErrorHandler current = XSetErrorHandler(on_x_error);
  if (current != on_x_error) {
    std::lock_guard lock(g_mutex);
    g_previous = current;
  }
  return DisplayPtr(display);
}

int take_x_errors(_XDisplay* display) {
  std::lock_guard lock(g_mutex);
  auto it = errors().find(display);
  if (it == errors().end()) {
    return 0;
  }
  const int n = it->second;
  it->second = 0;
  return n;
}

int select_keymap_changes(Display* display) {
  constexpr unsigned kKeymapEvents = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
  int opcode = 0;
  int event_base = 0;
  int error_base = 0;
  int major = XkbMajorVersion;
  int minor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &opcode, &event_base, &error_base, &major, &minor)) {
    return -1;
  }
  XkbSelectEvents(display, XkbUseCoreKbd, kKeymapEvents, kKeymapEvents);
  return event_base;
}

}  // namespace velloquent::platform::x11
