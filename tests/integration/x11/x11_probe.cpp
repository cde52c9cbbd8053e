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

}  // namespace velloquent::testing
