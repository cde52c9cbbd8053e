// A plain Xlib owner of CLIPBOARD for the clipboard-reading tests, as the owners that trouble a
// reader behave. It offers its text as UTF8_STRING and text/plain;charset=utf-8 beside the targets
// Emacs offers (DELETE and the ICCCM's owner-description ones among them) and, by its mode:
//   --emacs      gives the clipboard up when DELETE is converted, as Emacs does
//   --stall      answers TARGETS and never the data (a hung application, a clipboard bridge)
//   --late=<ms>  answers TARGETS at once and the data <ms> later
// Lines on standard output:
//   READY <pid>      once it owns CLIPBOARD
//   ASKED <target>   for every request it gets
//   GAVE UP          when it gave the clipboard up
// Runs until stopped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kText = "the owner's copy";
constexpr const char* kOffered[] = {"TARGETS",
                                    "MULTIPLE",
                                    "TIMESTAMP",
                                    "DELETE",
                                    "SAVE_TARGETS",
                                    "LENGTH",
                                    "HOST_NAME",
                                    "USER",
                                    "CLASS",
                                    "NAME",
                                    "FILE_NAME",
                                    "UTF8_STRING",
                                    "text/plain;charset=utf-8"};

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

enum class Mode { Emacs, Stall, Late };

struct Pending {
  XSelectionRequestEvent request;
  Clock::time_point due;
};

}  // namespace

int main(int argc, char** argv) {
  Mode mode = Mode::Emacs;
  auto late = std::chrono::milliseconds(0);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--stall") mode = Mode::Stall;
    if (arg.starts_with("--late=")) {
      mode = Mode::Late;
      late = std::chrono::milliseconds(std::stoi(std::string(arg.substr(7))));
    }
  }
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom targets = XInternAtom(d, "TARGETS", False);
  const Atom del = XInternAtom(d, "DELETE", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom plain = XInternAtom(d, "text/plain;charset=utf-8", False);
  XSetSelectionOwner(d, clipboard, w, CurrentTime);
  if (XGetSelectionOwner(d, clipboard) != w) return 1;
  say("READY " + std::to_string(::getpid()));

  const auto answer = [&](const XSelectionRequestEvent& r, bool with_data) {
    XSelectionEvent notify{};
    notify.type = SelectionNotify;
    notify.display = d;
    notify.requestor = r.requestor;
    notify.selection = r.selection;
    notify.target = r.target;
    notify.time = r.time;
    notify.property = None;
    const Atom property = r.property != None ? r.property : r.target;
    if (with_data && r.target == targets) {
      std::vector<Atom> list;
      for (const char* name : kOffered) list.push_back(XInternAtom(d, name, False));
      XChangeProperty(d, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
      notify.property = property;
    } else if (with_data && (r.target == utf8 || r.target == plain)) {
      XChangeProperty(d, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(kText.data()), static_cast<int>(kText.size()));
      notify.property = property;
    } else if (with_data && r.target == del) {
      // The ICCCM's answer to a side-effect target: the property with type NULL.
      XChangeProperty(d, r.requestor, property, XInternAtom(d, "NULL", False), 32, PropModeReplace, nullptr, 0);
      notify.property = property;
    }
    XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&notify));
    XFlush(d);
  };

  std::deque<Pending> pending;
  const int fd = ConnectionNumber(d);
  while (true) {
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type != SelectionRequest) continue;
      const auto& r = event.xselectionrequest;
      char* name = XGetAtomName(d, r.target);
      say(std::string("ASKED ") + (name != nullptr ? name : "?"));
      if (name != nullptr) XFree(name);
      if (r.target == targets) {
        answer(r, true);
      } else if (mode == Mode::Stall) {
        // Never answered.
      } else if (mode == Mode::Late) {
        pending.push_back({r, Clock::now() + late});
      } else {
        answer(r, true);
        if (r.target == del) {
          XSetSelectionOwner(d, clipboard, None, CurrentTime);
          XFlush(d);
          say("GAVE UP");
        }
      }
    }
    while (!pending.empty() && pending.front().due <= Clock::now()) {
      answer(pending.front().request, true);
      pending.pop_front();
    }
    int wait_ms = -1;
    if (!pending.empty()) {
      wait_ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(pending.front().due - Clock::now()).count());
      if (wait_ms < 0) wait_ms = 0;
    }
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, wait_ms);
  }
}
