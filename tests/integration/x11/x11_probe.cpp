#include "x11_probe.h"

#include <X11/Xlib.h>

namespace velloquent::testing {

std::vector<int> held_keys(const std::string& display) {
  std::vector<int> down;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return down;
  }
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (int kc = 0; kc < 256; ++kc) {
    if ((keys[kc / 8] & (1 << (kc % 8))) != 0) {
      down.push_back(kc);
    }
  }
  XCloseDisplay(d);
  return down;
}

int unmapped_keycodes(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return -1;
  }
  int min = 0;
  int max = 0;
  int per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  int unmapped = 0;
  for (int kc = 0; kc <= max - min; ++kc) {
    bool none = true;
    for (int i = 0; i < per; ++i) {
      none = none && syms[kc * per + i] == NoSymbol;
    }
    unmapped += none ? 1 : 0;
  }
  XFree(syms);
  XCloseDisplay(d);
  return unmapped;
}

}  // namespace velloquent::testing
