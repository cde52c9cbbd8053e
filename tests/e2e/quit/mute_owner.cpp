// A clipboard owner that never answers, as a hung application is: it owns CLIPBOARD and leaves every
// request for it unanswered. Prints "OWNED" once it owns CLIPBOARD and "ASKED <target>" for each
// request. Runs until stopped.
#include <X11/Xlib.h>

#include <cstdio>

int main() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != w) return 1;
  std::printf("OWNED\n");
  std::fflush(stdout);
  while (true) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == SelectionRequest) {
      char* name = XGetAtomName(d, event.xselectionrequest.target);
      std::printf("ASKED %s\n", name != nullptr ? name : "?");
      std::fflush(stdout);
      if (name != nullptr) XFree(name);
    }
  }
}
