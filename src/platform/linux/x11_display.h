// An owned Xlib connection, and an error handler that keeps errors on our own connections from
// ending the process (they are counted instead) while passing others to the previous handler.
#pragma once

#include <memory>
#include <string>

struct _XDisplay;

namespace velloquent::platform::x11 {

struct DisplayCloser {
  void operator()(_XDisplay* display) const;
};
using DisplayPtr = std::unique_ptr<_XDisplay, DisplayCloser>;

// Opens $DISPLAY, or explains why it cannot.
DisplayPtr open_display(std::string* error);

// Errors seen on a connection opened by open_display since the last call; resets the count.
int take_x_errors(_XDisplay* display);

// Asks for notice of the keyboard changes that make a cached keymap stale: a new keyboard
// description (a layout switch with setxkbmap or the desktop's layout switcher) and a changed key
// map. Returns the first XKB event code, or -1 when the server has no XKB (core MappingNotify
// events still come).
int select_keymap_changes(_XDisplay* display);

}  // namespace velloquent::platform::x11
