// A small clipboard manager for the tests, after the freedesktop clipboard-manager convention: it
// owns the CLIPBOARD_MANAGER selection; an application that asks it to convert SAVE_TARGETS (with
// the list of targets in the request's property, or none for all of them) gets every one of those
// targets fetched from the CLIPBOARD owner, then the answer; the manager then owns CLIPBOARD itself
// and serves what it saved, as a real one does once the application is gone.
//
// Lines on standard output:
//   READY <pid>            once it owns CLIPBOARD_MANAGER
//   SAVED <target> <hex>   one per target fetched for a SAVE_TARGETS request
//   STORED <count>         after the answer to that request
//   OWNS CLIPBOARD         once it serves what it saved
//   LOST CLIPBOARD         when another client took CLIPBOARD from it
//   IGNORED SAVE_TARGETS   with --silent: a SAVE_TARGETS request it never answers (as
//                          xfce4-clipman does)
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

// How long one target may take to arrive from the CLIPBOARD owner.
constexpr auto kFetchDeadline = std::chrono::seconds(5);
constexpr long kMaxPropertyLongs = 1 << 22;

struct Atoms {
  Atom manager, save_targets, clipboard, targets, timestamp, multiple, incr, delete_, property;
};

struct Saved {
  Atom target;
  Atom type;
  int format;
  std::vector<unsigned char> bytes;  // as XChangeProperty takes them for format (longs for 32)
  std::string hex;                   // the data as it arrived, for the log
};

Display* g_display = nullptr;
Window g_window = 0;
Atoms g_atoms{};
std::vector<Saved> g_saved;
bool g_owns_clipboard = false;
bool g_silent = false;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

std::string atom_name(Atom atom) {
  char* name = XGetAtomName(g_display, atom);
  std::string out = name ? name : "";
  if (name) XFree(name);
  return out;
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

void notify(const XSelectionRequestEvent& request, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = request.display;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = property;
  reply.xselection.time = request.time;
  XSendEvent(g_display, request.requestor, False, NoEventMask, &reply);
  XFlush(g_display);
}

bool bookkeeping(Atom target) {
  return target == g_atoms.targets || target == g_atoms.timestamp || target == g_atoms.multiple ||
         target == g_atoms.save_targets || target == g_atoms.delete_;
}

// Reads a whole property of window; its type, format and items.
bool read_property(Window window, Atom property, Atom& type, int& format, std::vector<unsigned char>& bytes,
                   unsigned long& items) {
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(g_display, window, property, 0, kMaxPropertyLongs, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success) {
    return false;
  }
  const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  bytes.assign(data, data + items * unit);
  if (data) XFree(data);
  return true;
}

void handle(XEvent& event);

// Converts CLIPBOARD to target into our property and waits for the answer, handling other events
// meanwhile. False when the owner refused or did not answer in time.
bool fetch(Atom target, Time time, Saved& out) {
  XDeleteProperty(g_display, g_window, g_atoms.property);
  XConvertSelection(g_display, g_atoms.clipboard, target, g_atoms.property, g_window, time);
  XFlush(g_display);
  const auto deadline = std::chrono::steady_clock::now() + kFetchDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    if (XPending(g_display) == 0) {
      pollfd fd{ConnectionNumber(g_display), POLLIN, 0};
      ::poll(&fd, 1, 50);
      continue;
    }
    XEvent event;
    XNextEvent(g_display, &event);
    if (event.type == SelectionNotify && event.xselection.requestor == g_window &&
        event.xselection.selection == g_atoms.clipboard && event.xselection.target == target) {
      if (event.xselection.property == None) return false;
      unsigned long items = 0;
      if (!read_property(g_window, g_atoms.property, out.type, out.format, out.bytes, items)) return false;
      XDeleteProperty(g_display, g_window, g_atoms.property);
      if (out.type == g_atoms.incr) return false;  // large transfers are not needed here
      out.target = target;
      if (out.format == 8) {
        out.hex = hex(out.bytes.data(), out.bytes.size());
      } else {
        out.hex = "format" + std::to_string(out.format) + ":" + std::to_string(items);
      }
      return true;
    }
    handle(event);
  }
  return false;
}

std::vector<Atom> clipboard_targets(Time time) {
  Saved answer;
  std::vector<Atom> out;
  if (!fetch(g_atoms.targets, time, answer) || answer.format != 32) return out;
  const auto* atoms = reinterpret_cast<const long*>(answer.bytes.data());
  for (std::size_t i = 0; i < answer.bytes.size() / sizeof(long); ++i) out.push_back(static_cast<Atom>(atoms[i]));
  return out;
}

void save_targets(const XSelectionRequestEvent& request) {
  std::vector<Atom> wanted;
  if (request.property != None) {
    Atom type = None;
    int format = 0;
    std::vector<unsigned char> bytes;
    unsigned long items = 0;
    if (read_property(request.requestor, request.property, type, format, bytes, items) && format == 32) {
      const auto* atoms = reinterpret_cast<const long*>(bytes.data());
      for (unsigned long i = 0; i < items; ++i) wanted.push_back(static_cast<Atom>(atoms[i]));
    }
  }
  if (wanted.empty()) wanted = clipboard_targets(request.time);
  std::vector<Saved> saved;
  for (const Atom target : wanted) {
    if (bookkeeping(target)) continue;
    Saved one;
    if (fetch(target, request.time, one)) {
      say("SAVED " + atom_name(target) + " " + one.hex);
      saved.push_back(std::move(one));
    }
  }
  notify(request, request.property != None ? request.property : request.target);
  say("STORED " + std::to_string(saved.size()));
  if (saved.empty()) return;
  g_saved = std::move(saved);
  XSetSelectionOwner(g_display, g_atoms.clipboard, g_window, CurrentTime);
  g_owns_clipboard = XGetSelectionOwner(g_display, g_atoms.clipboard) == g_window;
  if (g_owns_clipboard) say("OWNS CLIPBOARD");
}

void serve_clipboard(const XSelectionRequestEvent& request) {
  const Atom property = request.property != None ? request.property : request.target;
  if (request.target == g_atoms.targets) {
    std::vector<long> list{static_cast<long>(g_atoms.targets)};
    for (const auto& s : g_saved) list.push_back(static_cast<long>(s.target));
    XChangeProperty(g_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
    notify(request, property);
    return;
  }
  for (const auto& s : g_saved) {
    if (s.target != request.target) continue;
    const std::size_t unit = s.format == 32 ? sizeof(long) : s.format == 16 ? sizeof(short) : 1;
    XChangeProperty(g_display, request.requestor, property, s.type, s.format, PropModeReplace, s.bytes.data(),
                    static_cast<int>(s.bytes.size() / unit));
    notify(request, property);
    return;
  }
  notify(request, None);
}

void handle(XEvent& event) {
  if (event.type == SelectionRequest) {
    const auto& request = event.xselectionrequest;
    if (request.selection == g_atoms.manager && request.target == g_atoms.save_targets && g_silent) {
      say("IGNORED SAVE_TARGETS");
    } else if (request.selection == g_atoms.manager && request.target == g_atoms.save_targets) {
      save_targets(request);
    } else if (request.selection == g_atoms.manager && request.target == g_atoms.targets) {
      const long list[] = {static_cast<long>(g_atoms.targets), static_cast<long>(g_atoms.save_targets)};
      const Atom property = request.property != None ? request.property : request.target;
      XChangeProperty(g_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(list), 2);
      notify(request, property);
    } else if (request.selection == g_atoms.clipboard && g_owns_clipboard) {
      serve_clipboard(request);
    } else {
      notify(request, None);
    }
  } else if (event.type == SelectionClear && event.xselectionclear.selection == g_atoms.clipboard) {
    g_owns_clipboard = false;
    say("LOST CLIPBOARD");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) g_silent = g_silent || std::string_view(argv[i]) == "--silent";
  g_display = XOpenDisplay(nullptr);
  if (g_display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 1;
  }
  g_window = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 1, 1, 0, 0, 0);
  auto intern = [](const char* name) { return XInternAtom(g_display, name, False); };
  g_atoms = {intern("CLIPBOARD_MANAGER"), intern("SAVE_TARGETS"), intern("CLIPBOARD"),
             intern("TARGETS"),           intern("TIMESTAMP"),    intern("MULTIPLE"),
             intern("INCR"),              intern("DELETE"),       intern("VELLOQUENT_TEST_MANAGER")};
  XSetSelectionOwner(g_display, g_atoms.manager, g_window, CurrentTime);
  if (XGetSelectionOwner(g_display, g_atoms.manager) != g_window) {
    std::fprintf(stderr, "another clipboard manager runs\n");
    return 1;
  }
  // Managers announce themselves to the root window (ICCCM manager selections).
  XEvent announce{};
  announce.xclient.type = ClientMessage;
  announce.xclient.window = DefaultRootWindow(g_display);
  announce.xclient.message_type = intern("MANAGER");
  announce.xclient.format = 32;
  announce.xclient.data.l[0] = CurrentTime;
  announce.xclient.data.l[1] = static_cast<long>(g_atoms.manager);
  announce.xclient.data.l[2] = static_cast<long>(g_window);
  XSendEvent(g_display, DefaultRootWindow(g_display), False, StructureNotifyMask, &announce);
  XFlush(g_display);
  say("READY " + std::to_string(::getpid()));
  while (true) {
    XEvent event;
    XNextEvent(g_display, &event);
    handle(event);
  }
}
