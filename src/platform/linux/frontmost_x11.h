// The frontmost application and activation on X11, through the window manager's EWMH properties:
// _NET_ACTIVE_WINDOW with _NET_WM_PID, and a _NET_ACTIVE_WINDOW request for a process's top-level
// window from _NET_CLIENT_LIST, or for a given window that names no process; the window in front
// (_NET_ACTIVE_WINDOW, else the focus window's top-level) with its WM_CLASS. Uses GDK's X
// connection; main thread only.
#pragma once

#include <memory>

#include "platform/workspace.h"

namespace velloquent::platform::x11 {

std::shared_ptr<Workspace> make_ewmh_workspace();

}  // namespace velloquent::platform::x11
