// Keyboard-mapping changes for the Chinese paragraph (300 characters, about 160 distinct, none on the
// US layout): typed directly with type_text_directly, and with `xdotool type` of the same text in
// the same run, each counted as the keyboard-mapping notices that another client (a core client,
// without XKB, as this program started again with --count-mappings) receives while it is typed and
// its borrowed keys are given back. Beside them: the typing time against the pacing floor (a loop
// of the 5 ms pauses alone), and how long openbox takes to honour a focus change asked right after
// the text (a _NET_ACTIVE_WINDOW request to another window, until the root's _NET_ACTIVE_WINDOW
// names it). Goals: at most 40 notices, the typing within 1.5 times the floor.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "base/log.h"
#include "doubles/gtk_thread_app.h"
#include "paste/paste.h"
#include "platform/linux/x11_platform.h"
#include "support/process.h"
#include "support/x_session.h"
#include "unit/x11/chinese_paragraph.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A client without windows that prints a line for each keyboard-mapping notice.
int count_mappings() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return 1;
  XSync(d, False);
  std::printf("READY\n");
  std::fflush(stdout);
  for (;;) {
    XEvent ev;
    XNextEvent(d, &ev);
    if (ev.type == MappingNotify && ev.xmapping.request == MappingKeyboard) {
      std::printf("MAPPING\n");
      std::fflush(stdout);
    }
  }
}

// Two managed windows: the text goes to the first; the focus change asks for the second.
class Windows {
 public:
  Windows() : d_(XOpenDisplay(nullptr)) {
    for (auto& w : windows_) {
      w = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 300, 200, 0, 0, 0xffffff);
      XSelectInput(d_, w, KeyPressMask);
      XMapWindow(d_, w);
    }
    XSync(d_, False);
  }
  ~Windows() { XCloseDisplay(d_); }

  Window active() {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Window out = None;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (count == 1) out = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return out;
  }

  // Asks the window manager to activate window i, as a pager does, and returns how long it took
  // until it is the active window (negative when not within the deadline).
  double activate(int i, std::chrono::milliseconds deadline = 120s) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = windows_[i];
    ev.xclient.message_type = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    const auto start = Clock::now();
    XSendEvent(d_, DefaultRootWindow(d_), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(d_);
    while (Clock::now() - start < deadline) {
      if (active() == windows_[i]) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::this_thread::sleep_for(1ms);
    }
    return -1;
  }

  // Reads away the key events the windows got.
  void drain() {
    while (XPending(d_) > 0) {
      XEvent ev;
      XNextEvent(d_, &ev);
    }
  }

 private:
  Display* d_;
  Window windows_[2]{};
};

struct Counter {
  velloquent::testing::Child child;
  int seen = 0;
  // Reads the notices that have come, waiting until none has come for a while.
  int read() {
    while (auto line = child.read_stdout_line(1500ms)) {
      if (*line == "MAPPING") ++seen;
    }
    return seen;
  }
};

struct Run {
  int notices = 0;
  double seconds = 0;
  double focus_ms = 0;
};

template <typename Type>
Run measure(Windows& windows, Counter& counter, Type&& type) {
  Run run;
  windows.activate(0);
  const int before = counter.read();
  const auto start = Clock::now();
  if (!type()) return Run{-1, -1, -1};
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.focus_ms = windows.activate(1);
  run.notices = counter.read() - before;
  windows.drain();
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--count-mappings") == 0) return count_mappings();
  namespace vt = velloquent::testing;
  vt::XSession session(vt::XSession::Options{.window_manager = true, .dbus = false});
  session.export_to_environment();
  velloquent::base::set_log_stdout(false);
  vt::GtkThreadApp app;
  app.state().manage<velloquent::platform::Platform>(velloquent::platform::x11::make_linux_platform());

  vt::Child::Options options;
  options.env = session.environment();
  options.env["XKB_DISABLE"] = "1";
  options.pipe_stdout = true;
  Counter counter{vt::Child::spawn({std::filesystem::read_symlink("/proc/self/exe").string(), "--count-mappings"},
                                   options)};
  if (counter.child.read_stdout_line(30s) != std::optional<std::string>("READY")) {
    fmt::print("the counting client did not start\n");
    return 1;
  }
  Windows windows;
  std::this_thread::sleep_for(500ms);  // openbox takes the windows in

  const std::string text = vt::kChineseParagraph;
  const auto ours = measure(windows, counter, [&] {
    const bool typed = velloquent::paste::type_text_directly(app, text).has_value();
    velloquent::paste::give_back_borrowed_keys(app);
    return typed;
  });
  const auto xdotool = measure(windows, counter, [&] {
    vt::Child::Options o;
    o.env = session.environment();
    auto child = vt::Child::spawn({"xdotool", "type", "--delay", "5", text}, o);
    return child.wait(600s) == std::optional<int>(0);
  });
  const auto floor_start = Clock::now();
  for (int i = 0; i < 300; ++i) std::this_thread::sleep_for(velloquent::paste::TYPE_CHAR_PAUSE);
  const double floor_s = std::chrono::duration<double>(Clock::now() - floor_start).count();
  if (ours.notices < 0 || xdotool.notices < 0) {
    fmt::print("typing failed\n");
    return 1;
  }
  counter.child.stop();
  fmt::print("keyboard-mapping notices to a core client for 300 characters of Chinese: typed directly {}, "
             "xdotool type {}: ratio {:.3f} (goal: at most 40 notices)\n",
             ours.notices, xdotool.notices,
             xdotool.notices > 0 ? static_cast<double>(ours.notices) / xdotool.notices : 0.0);
  fmt::print("typing the paragraph directly: {:.3f} s against the pacing floor {:.3f} s: {:.3f} times (goal <= 1.5)\n",
             ours.seconds, floor_s, ours.seconds / floor_s);
  fmt::print("openbox honoured a focus change asked right after the text in {:.0f} ms (typed directly) and "
             "{:.0f} ms (xdotool type, {:.3f} s of typing)\n",
             ours.focus_ms, xdotool.focus_ms, xdotool.seconds);
  return 0;
}
