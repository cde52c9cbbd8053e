/*
 * Provides a plain key-press listener and a key injector for the latency bench, each on its own X
 * connection. PlainListener selects XInput2 raw key presses from all master devices on the root
 * window. A background thread then stamps the time of each press of one keycode. Injector fakes
 * key events through XTest and returns the time taken just before sending.
 */
#include "x_probe.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <stdexcept>

namespace velloquent::bench {

struct PlainListener::Impl {
  Display* display = nullptr;
  int opcode = 0;
};

PlainListener::PlainListener(int keycode) : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) {
    throw std::runtime_error("no X display");
  }
  Display* d = impl_->display;
  int event = 0;
  int error = 0;
  XQueryExtension(d, "XInputExtension", &impl_->opcode, &event, &error);
  int major = 2;
  int minor = 0;
  XIQueryVersion(d, &major, &minor);
  unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(mask, XI_RawKeyPress);
  XIEventMask em{XIAllMasterDevices, sizeof mask, mask};
  XISelectEvents(d, DefaultRootWindow(d), &em, 1);
  // The sync makes the selection take effect before the constructor returns, so no later press is
  // missed.
  XSync(d, False);
  thread_ = std::thread([this, keycode] {
    Display* dd = impl_->display;
    while (!stop_.load()) {
      while (XPending(dd) > 0) {
        XEvent ev;
        XNextEvent(dd, &ev);
        // Only XInput generic events with fetchable data are read, and that data is freed after
        // each check.
        if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == impl_->opcode && XGetEventData(dd, &ev.xcookie)) {
          const auto* raw = static_cast<XIRawEvent*>(ev.xcookie.data);
          if (ev.xcookie.evtype == XI_RawKeyPress && raw->detail == keycode) {
            last_.store(Clock::now().time_since_epoch().count());
          }
          XFreeEventData(dd, &ev.xcookie);
        }
      }
      // The 50 ms poll timeout bounds how long the destructor's stop request waits before join()
      // returns.
      pollfd p{ConnectionNumber(dd), POLLIN, 0};
      ::poll(&p, 1, 50);
    }
  });
}

PlainListener::~PlainListener() {
  stop_.store(true);
  thread_.join();
  XCloseDisplay(impl_->display);
}

struct Injector::Impl {
  Display* display = nullptr;
};

Injector::Injector() : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display == nullptr) {
    throw std::runtime_error("no X display");
  }
}

Injector::~Injector() { XCloseDisplay(impl_->display); }

int Injector::keycode_of(const char* keysym) const {
  return XKeysymToKeycode(impl_->display, XStringToKeysym(keysym));
}

Clock::time_point Injector::send(int keycode, bool press) {
  const auto t = Clock::now();
  XTestFakeKeyEvent(impl_->display, static_cast<unsigned>(keycode), press ? True : False, CurrentTime);
  // Flushing sends the fake event at once instead of leaving it in Xlib's output buffer.
  XFlush(impl_->display);
  return t;
}

}  // namespace velloquent::bench
