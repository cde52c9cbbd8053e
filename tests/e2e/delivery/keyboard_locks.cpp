/*
 * Reads and sets the core keyboard's locked modifiers over one connection per call; an unopenable
 * display reads 0 and changes nothing.
 */
#include "keyboard_locks.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace velloquent::testing {

unsigned locked_modifiers(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return 0;
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  XCloseDisplay(d);
  return state.locked_mods;
}

void lock_modifiers(const std::string& display, unsigned mask, unsigned values) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) return;
  XkbLockModifiers(d, XkbUseCoreKbd, mask, values);
  // Waits until the server has applied the lock before returning.
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace velloquent::testing
