// The user's side of the clipboard in the delivery tests, a plain Xlib client in three modes:
//   clipboard_user offer            owns CLIPBOARD and PRIMARY (the user's last selection) with the
//                                   user's content in several targets and serves it; prints "OFFERED"
//                                   once it owns both, "SENT <target>" after each answer that carries
//                                   the content (not TARGETS nor TIMESTAMP), "LOST <selection>" when
//                                   another client takes one over. Runs until stopped.
//   clipboard_user dump <selection> <target>...
//                                   asks the owner of CLIPBOARD or PRIMARY for each target once and
//                                   prints "OWNER <window>", then "DATA <target> <hex>" (or
//                                   "NONE <target>") for each, then "DUMPED". The data of a list
//                                   of targets (TARGETS) is their names, separated by spaces.
//   clipboard_user watch <ms>       a clipboard history tool: after each change of the CLIPBOARD owner
//                                   (XFixes) it waits <ms> and fetches UTF8_STRING, printing
//                                   "READ <hex>" (or "READ NONE"). Prints "WATCHING" once it listens.
//   clipboard_user copy <text>      a copy the user makes later: prints "READY" and, on SIGUSR1, owns
//                                   CLIPBOARD with <text> (two text targets and markup) and serves it,
//                                   printing "OFFERED", and "LOST CLIPBOARD" when it is taken over.
//   clipboard_user keep <ms>        a clipboard manager that takes ownership of each new content: <ms>
//                                   after another client took CLIPBOARD it fetches UTF8_STRING and owns
//                                   CLIPBOARD with that text (UTF8_STRING and text/plain;charset=utf-8),
//                                   printing "KEPT <hex>". Prints "KEEPING" once it listens.
//   clipboard_user stall <ms> <text>
//                                   an owner slow to give its content (a hung application, the
//                                   clipboard bridge of a remote desktop or a virtual machine): owns
//                                   CLIPBOARD with <text> in three text targets and answers TARGETS
//                                   and TIMESTAMP at once, but holds every request for the content,
//                                   printing "HELD <target>"; <ms> after the first one it answers the
//                                   held ones and from then on every request at once (with the SENT
//                                   lines of offer). With <ms> -1 it never answers them. Prints
//                                   "OFFERED" once it owns CLIPBOARD. Runs until stopped.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How long the owner may take to answer one request of dump or watch.
constexpr auto kAnswerDeadline = std::chrono::seconds(5);

struct Offered {
  const char* target;
  std::string bytes;
};

// The user's clipboard: the same text in two text targets, markup, and binary data of an application.
const std::vector<Offered>& offered() {
  static const std::vector<Offered> targets = {
      {"UTF8_STRING", "user \xC3\xBC clipboard"},
      {"text/plain;charset=utf-8", "user \xC3\xBC clipboard"},
      {"text/html", "<i>user</i> clipboard"},
      {"application/x-velloquent-user", std::string("\x00\x01\x02\xFF user", 9)},
  };
  return targets;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string hex(const unsigned char* data, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
  return out;
}

class Client {
 public:
  Client() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    timestamp_ = atom("TIMESTAMP");
    property_ = atom("VELLOQUENT_USER_FETCH");
  }
  ~Client() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool ok() const { return display_ != nullptr; }

  int offer() { return own_and_serve({clipboard_, XA_PRIMARY}); }

  int copy(const std::string& text) {
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    sigprocmask(SIG_BLOCK, &usr1, nullptr);
    say("READY");
    int signal = 0;
    sigwait(&usr1, &signal);
    offering_ = {{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}, {"text/html", "<b>" + text + "</b>"}};
    return own_and_serve({clipboard_});
  }

  int keep(int delay_ms) {
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension(display_, &event_base, &error_base)) return 1;
    XFixesSelectSelectionInput(display_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    XSync(display_, False);
    say("KEEPING");
    std::optional<Clock::time_point> keep_at;
    for (;;) {
      if (keep_at && Clock::now() >= *keep_at) {
        keep_at.reset();
        const auto text = fetch_bytes(clipboard_, atom("UTF8_STRING"));
        if (!text) continue;
        offering_ = {{"UTF8_STRING", *text}, {"text/plain;charset=utf-8", *text}};
        owned_since_ = server_time();
        XSetSelectionOwner(display_, clipboard_, window_, owned_since_);
        if (XGetSelectionOwner(display_, clipboard_) == window_) {
          say("KEPT " + hex(reinterpret_cast<const unsigned char*>(text->data()), text->size()));
        }
        continue;
      }
      if (XPending(display_) == 0) {
        int timeout = -1;
        if (keep_at) {
          timeout = static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(*keep_at - Clock::now()).count() + 1);
        }
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, timeout);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == event_base + XFixesSelectionNotify) {
        const auto* notify = reinterpret_cast<const XFixesSelectionNotifyEvent*>(&event);
        if (notify->owner != window_ && notify->owner != None)
          keep_at = Clock::now() + std::chrono::milliseconds(delay_ms);
      } else if (event.type == SelectionRequest) {
        serve(event.xselectionrequest);
      }
    }
  }

  int stall(int delay_ms, const std::string& text) {
    // A requestor gone by the time of a late answer is no reason to end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    offering_ = {{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}, {"STRING", text}};
    owned_since_ = server_time();
    XSetSelectionOwner(display_, clipboard_, window_, owned_since_);
    if (XGetSelectionOwner(display_, clipboard_) != window_) return 1;
    say("OFFERED");
    std::vector<XSelectionRequestEvent> held;
    std::optional<Clock::time_point> answer_at;
    bool answering = false;
    for (;;) {
      if (answer_at && Clock::now() >= *answer_at) {
        answer_at.reset();
        answering = true;
        for (const auto& request : held) serve(request);
        held.clear();
        continue;
      }
      if (XPending(display_) == 0) {
        int timeout = -1;
        if (answer_at) {
          timeout = static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(*answer_at - Clock::now()).count() + 1);
        }
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, timeout);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionClear) {
        say("LOST CLIPBOARD");
      } else if (event.type == SelectionRequest) {
        const auto& request = event.xselectionrequest;
        if (request.target == targets_ || request.target == timestamp_ || answering) {
          serve(request);
          continue;
        }
        say("HELD " + name(request.target));
        held.push_back(request);
        if (delay_ms >= 0 && !answer_at) answer_at = Clock::now() + std::chrono::milliseconds(delay_ms);
      }
    }
  }

  int own_and_serve(std::initializer_list<Atom> selections) {
    const Time now = server_time();
    for (const Atom selection : selections) {
      XSetSelectionOwner(display_, selection, window_, now);
      if (XGetSelectionOwner(display_, selection) != window_) return 1;
    }
    owned_since_ = now;
    say("OFFERED");
    for (;;) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == SelectionClear) {
        say(event.xselectionclear.selection == XA_PRIMARY ? "LOST PRIMARY" : "LOST CLIPBOARD");
      } else if (event.type == SelectionRequest) {
        serve(event.xselectionrequest);
      }
    }
  }

  int dump(const std::string& selection, const std::vector<std::string>& targets) {
    say("OWNER " + std::to_string(XGetSelectionOwner(display_, atom(selection.c_str()))));
    for (const auto& target : targets) {
      const auto data = fetch(atom(selection.c_str()), atom(target.c_str()));
      say(data ? "DATA " + target + " " + *data : "NONE " + target);
    }
    say("DUMPED");
    return 0;
  }

  int watch(int delay_ms) {
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension(display_, &event_base, &error_base)) return 1;
    XFixesSelectSelectionInput(display_, window_, clipboard_, XFixesSetSelectionOwnerNotifyMask);
    XSync(display_, False);
    say("WATCHING");
    std::optional<Clock::time_point> read_at;
    for (;;) {
      if (read_at && Clock::now() >= *read_at) {
        read_at.reset();
        const auto data = fetch(clipboard_, atom("UTF8_STRING"));
        say(data ? "READ " + *data : "READ NONE");
        continue;
      }
      if (XPending(display_) == 0) {
        int timeout = -1;
        if (read_at) {
          timeout = static_cast<int>(
              std::chrono::duration_cast<std::chrono::milliseconds>(*read_at - Clock::now()).count() + 1);
        }
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, timeout);
        continue;
      }
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == event_base + XFixesSelectionNotify) {
        say("OWNER CHANGED");
        read_at = Clock::now() + std::chrono::milliseconds(delay_ms);
      }
    }
  }

 private:
  Atom atom(const char* name) { return XInternAtom(display_, name, False); }
  std::string name(Atom atom) {
    char* chars = XGetAtomName(display_, atom);
    std::string out = chars != nullptr ? chars : "";
    if (chars != nullptr) XFree(chars);
    return out;
  }

  // The server's time, from a property change of our own window.
  Time server_time() {
    XChangeProperty(display_, window_, property_, XA_STRING, 8, PropModeReplace, nullptr, 0);
    XEvent event;
    XWindowEvent(display_, window_, PropertyChangeMask, &event);
    return event.xproperty.time;
  }

  void serve(const XSelectionRequestEvent& request) {
    Atom property = request.property == None ? request.target : request.property;
    std::string sent;
    if (request.target == targets_) {
      std::vector<Atom> list{targets_, timestamp_};
      for (const auto& t : offering_) list.push_back(atom(t.target));
      XChangeProperty(display_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    } else if (request.target == timestamp_) {
      const long stamp = static_cast<long>(owned_since_);
      XChangeProperty(display_, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(&stamp), 1);
    } else {
      property = None;
      for (const auto& t : offering_) {
        if (atom(t.target) != request.target) continue;
        property = request.property == None ? request.target : request.property;
        XChangeProperty(display_, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(t.bytes.data()), static_cast<int>(t.bytes.size()));
      }
      if (property != None) sent = name(request.target);
    }
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    // The server has the answer (the property and the event) before SENT tells of it.
    XSync(display_, False);
    if (!sent.empty()) say("SENT " + sent);
  }

  // One target of a selection as hex, or nothing when the owner refuses it, does not answer in time
  // or answers in increments (the user's content here is small).
  std::optional<std::string> fetch(Atom selection, Atom target) {
    const auto bytes = fetch_bytes(selection, target);
    if (!bytes) return std::nullopt;
    return hex(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
  }

  std::optional<std::string> fetch_bytes(Atom selection, Atom target) {
    XDeleteProperty(display_, window_, property_);
    XConvertSelection(display_, selection, target, property_, window_, CurrentTime);
    XFlush(display_);
    const auto deadline = Clock::now() + kAnswerDeadline;
    for (;;) {
      XEvent event;
      if (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event)) {
        if (event.xselection.property == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window_, property_, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) != Success) {
          return std::nullopt;
        }
        std::optional<std::string> out;
        if (type != atom("INCR") && format == 8) out = std::string(reinterpret_cast<const char*>(data), count);
        if (type == XA_ATOM && format == 32) {
          // A list of targets: their names, separated by spaces.
          out = std::string();
          const auto* atoms = reinterpret_cast<const Atom*>(data);
          for (unsigned long i = 0; i < count; ++i) *out += (i == 0 ? "" : " ") + name(atoms[i]);
        }
        if (data != nullptr) XFree(data);
        return out;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      ::poll(&fd, 1, static_cast<int>(left));
      XEventsQueued(display_, QueuedAfterReading);
    }
  }

  Display* display_ = nullptr;
  Window window_ = 0;
  Atom clipboard_ = None;
  Atom targets_ = None;
  Atom timestamp_ = None;
  Atom property_ = None;
  Time owned_since_ = CurrentTime;
  std::vector<Offered> offering_ = offered();
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Client client;
  if (!client.ok()) return 1;
  const std::string mode = argv[1];
  if (mode == "offer") return client.offer();
  if (mode == "dump" && argc >= 3) return client.dump(argv[2], std::vector<std::string>(argv + 3, argv + argc));
  if (mode == "watch" && argc == 3) return client.watch(std::atoi(argv[2]));
  if (mode == "copy" && argc == 3) return client.copy(argv[2]);
  if (mode == "keep" && argc == 3) return client.keep(std::atoi(argv[2]));
  if (mode == "stall" && argc == 4) return client.stall(std::atoi(argv[2]), argv[3]);
  return 2;
}
