// A plain Xlib client for the typing tests: one focused window that turns every key press into text
// the way an X application does, with Xlib's own keymap lookup (Xutf8LookupString through the
// built-in input method), so the text shows what a client really makes of the key events and the
// keymap at the moment it handles them. Reports on stdout:
//   READY <pid>   once its window has the focus
//   TEXT <hex>    everything typed so far (UTF-8), after every key press that gave text
//   KEY <name>    the keysym of every key press that gave no text (Insert, Shift_L, ...)
//   CODE <kc> <state>  the key code and modifier state of every key press that gave text, before its TEXT
//   MAPPING       each keyboard-mapping notice
// --count-mappings makes it a client without a window that only reports MAPPING for each notice.
// --lag-ms=N makes it a slow client: whenever an event arrives after it has been idle, it sleeps N
// ms before it handles it, so it looks the keymap up that much later than the server sent the key.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/host_output.h"

using velloquent::testing::hex;
using velloquent::testing::say;

int main(int argc, char** argv) {
  int lag_ms = 0;
  bool count_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--lag-ms=", 0) == 0) {
      lag_ms = std::atoi(arg.c_str() + 9);
    }
    count_only = count_only || arg == "--count-mappings";
  }
  if (count_only) {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
      return 1;
    }
    XSync(d, False);
    say("READY " + std::to_string(::getpid()));
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify && ev.xmapping.request == MappingKeyboard) say("MAPPING");
    }
  }
  std::setlocale(LC_ALL, "C.UTF-8");
  XSetLocaleModifiers("@im=none");
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) {
    return 1;
  }
  const Window window = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 100, 0, 0, 0xffffff);
  XStoreName(d, window, "key-reader");
  XSelectInput(d, window, KeyPressMask | FocusChangeMask | StructureNotifyMask);
  XIM im = XOpenIM(d, nullptr, nullptr, nullptr);
  if (im == nullptr) {
    std::fputs("no input method\n", stderr);
    return 1;
  }
  XIC ic = XCreateIC(im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window, XNFocusWindow,
                     window, nullptr);
  if (ic == nullptr) {
    std::fputs("no input context\n", stderr);
    return 1;
  }
  XMapRaised(d, window);
  std::string text;
  bool ready = false;
  for (;;) {
    const bool idle = XPending(d) == 0;
    XEvent ev;
    XNextEvent(d, &ev);
    if (idle && lag_ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(lag_ms));
    }
    if (XFilterEvent(&ev, None)) {
      continue;
    }
    switch (ev.type) {
      case MapNotify:
        XSetInputFocus(d, window, RevertToParent, CurrentTime);
        break;
      case FocusIn:
        if (!ready) {
          ready = true;
          XSetICFocus(ic);
          say("READY " + std::to_string(::getpid()));
        }
        break;
      case MappingNotify:
        XRefreshKeyboardMapping(&ev.xmapping);
        if (ev.xmapping.request == MappingKeyboard) say("MAPPING");
        break;
      case KeyPress: {
        char buffer[64];
        KeySym sym = NoSymbol;
        Status status = 0;
        const int n = Xutf8LookupString(ic, &ev.xkey, buffer, sizeof buffer, &sym, &status);
        if ((status == XLookupChars || status == XLookupBoth) && n > 0) {
          say("CODE " + std::to_string(ev.xkey.keycode) + " " + std::to_string(ev.xkey.state));
          text.append(buffer, static_cast<std::size_t>(n));
          say("TEXT " + hex(text));
        } else if (sym != NoSymbol) {
          const char* name = XKeysymToString(sym);
          say(std::string("KEY ") + (name != nullptr ? name : "?"));
        }
        break;
      }
      default:
        break;
    }
  }
}
