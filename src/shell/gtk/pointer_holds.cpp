/*
 * Follows the pointer's buttons 1 to 3 on a second X connection of its own, through XInput raw
 * press and release events selected on the root window, and tells whether a toplevel's move was
 * carried by the pointer. GLib wakes drain() when that connection is readable; the first press of
 * a hold bumps the hold counter and records where each mapped toplevel is, and the last release
 * marks those whose place changed and that reported no move during the hold. moved_by_pointer()
 * answers from the buttons held now or from those marks, which it consumes. All of it runs on the
 * main thread.
 */
#include "shell/gtk/pointer_holds.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>

#include "base/log.h"

namespace velloquent::shell::gtk {

namespace {

// From XInput 2.1 on, raw events reach the root window's selection while another client holds the
// pointer.
constexpr int kXInputMajor = 2;
constexpr int kXInputMinor = 2;
// The buttons that hold: the primary, middle and secondary ones (4 to 7 are the wheel's steps).
constexpr int kFirstHoldingButton = 1;
constexpr int kLastHoldingButton = 3;
// The pointer buttons in a GDK state mask.
constexpr unsigned kButtonMasks = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK;

// Lets unique_ptr close the private connection with XCloseDisplay.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

class PointerHolds {
 public:
  // Built on the first call, so the first moved_by_pointer() opens the connection and starts the
  // watch.
  static PointerHolds& get() {
    static PointerHolds holds;
    return holds;
  }

  std::optional<bool> moved_by_pointer(GtkWidget* toplevel) {
    GdkWindow* gdk = gtk_widget_get_window(toplevel);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    const XID id = gdk_x11_window_get_xid(gdk);
    // down_ holds raw presses even while the window manager grabs the pointer; the GDK query
    // covers a hold begun before the watch saw its press.
    if (!down_.empty() || button_held_now(gdk)) {
      // This hold has been counted for this window: its release marks nothing more.
      counted_[id] = hold_;
      return true;
    }
    // watch_ is 0 when XInput 2 was missing or the connection hung up; past holds are then
    // unknown.
    if (watch_ == 0) return std::nullopt;
    // Erasing makes each mark answer one report: a window marked at a release answers true once,
    // then false.
    return moved_.erase(id) > 0;
  }

 private:
  PointerHolds() {
    display_.reset(XOpenDisplay(nullptr));
    if (!display_) return;
    Display* d = display_.get();
    int event = 0;
    int error = 0;
    int major = kXInputMajor;
    int minor = kXInputMinor;
    // The opcode found here is what drain() matches each GenericEvent cookie against.
    if (!XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &error) ||
        XIQueryVersion(d, &major, &minor) != Success || major < kXInputMajor) {
      base::logger(base::kTargetLib)->warn("Pointer holds are not followed: the X server has no XInput 2");
      display_.reset();
      return;
    }
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
    XISetMask(mask.data(), XI_RawButtonPress);
    XISetMask(mask.data(), XI_RawButtonRelease);
    XIEventMask selection{XIAllMasterDevices, static_cast<int>(mask.size()), mask.data()};
    XISelectEvents(d, DefaultRootWindow(d), &selection, 1);
    // Sends the selection to the server before the fd is watched.
    XSync(d, False);
    watch_ = g_unix_fd_add(ConnectionNumber(d), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                           this);
  }

  // The process's one watcher lives as long as the process; the loop's source is not removed.
  ~PointerHolds() = default;

  static bool button_held_now(GdkWindow* gdk) {
    GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdk));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    GdkModifierType state{};
    gdk_window_get_device_position(gdk, pointer, nullptr, nullptr, &state);
    return (static_cast<unsigned>(state) & kButtonMasks) != 0;
  }

  static gboolean on_readable(gint, GIOCondition condition, gpointer self) {
    auto* holds = static_cast<PointerHolds*>(self);
    // Clearing watch_ turns later answers without a held button into nullopt.
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
      holds->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    holds->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    Display* d = display_.get();
    // Loops until Xlib's queue is empty, since events already read into its buffer raise no new fd
    // readiness.
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      XGenericEventCookie* cookie = &ev.xcookie;
      // Cookies whose data was not fetched are skipped before XFreeEventData.
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(d, cookie)) continue;
      if (cookie->evtype == XI_RawButtonPress || cookie->evtype == XI_RawButtonRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        if (raw->detail >= kFirstHoldingButton && raw->detail <= kLastHoldingButton) {
          if (cookie->evtype == XI_RawButtonPress) {
            pressed(raw->detail);
          } else {
            released(raw->detail);
          }
        }
      }
      XFreeEventData(d, cookie);
    }
  }

  // Only the first button down starts a hold: pressing 1 and then 3 bumps hold_ once, and the
  // release of both ends it.
  void pressed(int button) {
    const bool starts = down_.empty();
    down_.insert(button);
    if (!starts) return;
    ++hold_;
    // Moves of an earlier hold that no window reported stay with that hold.
    moved_.clear();
    counted_.clear();
    origins_ = places();
  }

  void released(int button) {
    // A release of a button not seen pressed, or with another still down, ends no hold.
    if (down_.erase(button) == 0 || !down_.empty()) return;
    for (const auto& [id, place] : places()) {
      const auto before = origins_.find(id);
      const auto counted = counted_.find(id);
      const bool reported = counted != counted_.end() && counted->second == hold_;
      // A window shown only after the press has no origin and is never marked.
      if (before != origins_.end() && before->second != place && !reported) moved_.insert(id);
    }
    origins_.clear();
  }

  // Where each shown toplevel of ours is on the screen now, as the X server has it.
  static std::map<XID, std::pair<int, int>> places() {
    std::map<XID, std::pair<int, int>> out;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it; it = it->next) {
      GtkWidget* widget = GTK_WIDGET(it->data);
      GdkWindow* gdk = gtk_widget_get_window(widget);
      if (!gdk || !GDK_IS_X11_WINDOW(gdk) || !gtk_widget_get_mapped(widget)) continue;
      int x = 0;
      int y = 0;
      gdk_window_get_root_origin(gdk, &x, &y);
      out[gdk_x11_window_get_xid(gdk)] = {x, y};
    }
    g_list_free(toplevels);
    return out;
  }

  std::unique_ptr<Display, DisplayCloser> display_;
  int xi_opcode_ = 0;
  guint watch_ = 0;
  // Holding buttons down now, from raw events.
  std::set<int> down_;
  // Numbers the holds; counted_ stores the number of the hold during which a window reported.
  std::uint64_t hold_ = 0;
  std::map<XID, std::pair<int, int>> origins_;
  std::map<XID, std::uint64_t> counted_;
  // Windows moved during an ended hold and not yet reported.
  std::set<XID> moved_;
};

}  // namespace

std::optional<bool> moved_by_pointer(GtkWidget* toplevel) { return PointerHolds::get().moved_by_pointer(toplevel); }

}  // namespace velloquent::shell::gtk
