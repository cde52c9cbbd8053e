#include "platform/linux/key_monitor_x11.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib-unix.h>
#include <glib.h>

#include <array>
#include <mutex>

#include "platform/linux/x11_display.h"
#include "platform/linux/x11_keymap.h"

namespace velloquent::platform::x11 {

namespace {

// What the monitor knows of one X key code.
struct KeyInfo {
  std::uint16_t mac_code = kKeyNone;
  std::uint64_t flag = 0;  // the modifier flag it holds down, 0 for ordinary keys
};

// Classifies every key code by the keysym it gives without modifiers, read from the server itself
// (not from Xlib's copy of the keymap, which nothing refreshes on this connection).
std::array<KeyInfo, 256> classify_keys(Display* d) {
  std::array<KeyInfo, 256> table{};
  int min_keycode = 0;
  int max_keycode = 0;
  XDisplayKeycodes(d, &min_keycode, &max_keycode);
  int per = 0;
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min_keycode), max_keycode - min_keycode + 1, &per);
  for (int kc = 8; kc < 256; ++kc) {
    KeyInfo info;
    if (const auto mac = mac_code_for_x_keycode(kc)) {
      info.mac_code = *mac;
    }
    const bool mapped = syms != nullptr && per > 0 && kc >= min_keycode && kc <= max_keycode;
    const KeySym level_zero = mapped ? syms[static_cast<std::size_t>((kc - min_keycode) * per)] : NoSymbol;
    switch (level_zero) {
      case XK_Control_R:
        info = {kKeyRightCommand, kFlagCommand};
        break;
      case XK_Control_L:
        info = {kKeyCommand, kFlagCommand};
        break;
      case XK_Alt_R:
      case XK_ISO_Level3_Shift:
        info = {kKeyRightOption, kFlagOption};
        break;
      case XK_Alt_L:
        info = {kKeyOption, kFlagOption};
        break;
      case XK_Super_R:
        info = {kKeyFunction, kFlagFunction};
        break;
      case XK_Super_L:
        info = {kKeyNone, kFlagFunction};
        break;
      case XK_Shift_L:
        info = {kKeyShift, kFlagShift};
        break;
      case XK_Shift_R:
        info = {kKeyRightShift, kFlagShift};
        break;
      default:
        if (info.mac_code == kKeyRightCommand || info.mac_code == kKeyCommand || info.mac_code == kKeyRightOption ||
            info.mac_code == kKeyOption || info.mac_code == kKeyFunction) {
          info.mac_code = kKeyNone;  // that position carries another key here
        }
        break;
    }
    table[static_cast<std::size_t>(kc)] = info;
  }
  if (syms != nullptr) {
    XFree(syms);
  }
  return table;
}

// The XInput version asked for: from 2.1 on, raw events arrive also while another client (our own
// global shortcuts included) holds a keyboard grab.
constexpr int kXInputMinor = 2;

class XInputKeyMonitor final : public KeyMonitorSource {
 public:
  explicit XInputKeyMonitor(std::shared_ptr<InputLedger> ledger) : ledger_(std::move(ledger)) {}

  ~XInputKeyMonitor() override {
    if (watch_ != 0) {
      g_source_remove(watch_);
    }
  }

  std::expected<void, std::string> start(Handler handler) override {
    std::lock_guard lock(start_mutex_);
    if (watch_ != 0) {
      return std::unexpected(std::string("the key monitor is already running"));
    }
    std::string error;
    display_ = open_display(&error);
    if (!display_) {
      return std::unexpected(error);
    }
    Display* d = display_.get();
    int event = 0;
    int err = 0;
    if (!XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &err)) {
      return std::unexpected(std::string("the X server has no XInput extension"));
    }
    int major = 2;
    int minor = kXInputMinor;
    if (XIQueryVersion(d, &major, &minor) != Success || major < 2) {
      return std::unexpected(std::string("the X server has no XInput 2"));
    }
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
    XISetMask(mask.data(), XI_RawKeyPress);
    XISetMask(mask.data(), XI_RawKeyRelease);
    XIEventMask em{XIAllMasterDevices, static_cast<int>(mask.size()), mask.data()};
    XISelectEvents(d, DefaultRootWindow(d), &em, 1);
    xkb_event_ = select_keymap_changes(d);
    keys_ = classify_keys(d);
    std::array<char, 32> keymap{};
    XQueryKeymap(d, keymap.data());
    std::array<bool, 256> down{};
    for (std::size_t kc = 0; kc < 256; ++kc) {
      down[kc] = (keymap[kc / 8] & (1 << (kc % 8))) != 0;
    }
    ledger_->start_observing(down);
    user_down_ = down;
    XSync(d, False);
    handler_ = std::move(handler);
    // Read where the main loop polls, so that an event reaches the handler without a thread hop.
    // Ahead of redraws and idle work in the same loop turn.
    watch_ = g_unix_fd_add_full(G_PRIORITY_HIGH, ConnectionNumber(d),
                                static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this, nullptr);
    // Events Xlib already queued while starting are read at the loop's next turn.
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<XInputKeyMonitor*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this);
    return {};
  }

 private:
  static gboolean on_readable(gint, GIOCondition condition, gpointer self) {
    auto* monitor = static_cast<XInputKeyMonitor*>(self);
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
      monitor->watch_ = 0;
      return G_SOURCE_REMOVE;  // the server went away
    }
    monitor->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    Display* d = display_.get();
    bool keymap_changed = false;
    for (;;) {
      drain_queued(keymap_changed);
      if (!keymap_changed) {
        return;
      }
      // Reading the keymap is a round trip: the events that came in with its reply wait in Xlib's
      // queue, where the connection's socket no longer shows them. They are read now, not at the
      // next event that happens to come.
      keys_ = classify_keys(d);
      keymap_changed = false;
    }
  }

  void drain_queued(bool& keymap_changed) {
    Display* d = display_.get();
    while (XPending(d) > 0) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == MappingNotify || (xkb_event_ >= 0 && ev.type == xkb_event_)) {
        keymap_changed = true;
        continue;
      }
      if (keymap_changed) {
        // Keys after a change are read with the new keymap.
        keys_ = classify_keys(d);
        keymap_changed = false;
      }
      XGenericEventCookie* cookie = &ev.xcookie;
      if (cookie->type != GenericEvent || cookie->extension != xi_opcode_ || !XGetEventData(d, cookie)) {
        continue;
      }
      if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        on_key(raw->detail, cookie->evtype == XI_RawKeyPress, (raw->flags & XIKeyRepeat) != 0,
               static_cast<std::uint32_t>(raw->time));
      }
      XFreeEventData(d, cookie);
    }
  }

  void on_key(int kc, bool press, bool repeat, std::uint32_t time) {
    if (kc < 0 || kc >= 256) {
      return;
    }
    const auto& info = keys_[static_cast<std::size_t>(kc)];
    const auto origin = ledger_->consume(kc, press);
    if (origin == InputLedger::Origin::Clearing) {
      // A user's modifier pressed again after synthesized keys, but released meanwhile: lift it
      // again so that it is not left down.
      if (press && !ledger_->user_down(kc, false)) {
        ledger_->expect(kc, false, InputLedger::Origin::Clearing);
        XTestFakeKeyEvent(display_.get(), static_cast<unsigned>(kc), False, CurrentTime);
        XFlush(display_.get());
      }
      return;
    }
    bool& down = origin ? synthesized_down_[static_cast<std::size_t>(kc)] : user_down_cache(kc);
    const bool was_down = down;
    down = press;
    if (!origin) {
      ledger_->report_user_key(kc, press, time);
    }
    const bool modifier = info.flag != 0;
    if (modifier ? (press && (was_down || repeat)) : !press) {
      return;  // modifiers report changes only; ordinary keys report key-downs
    }
    // A user's event carries the modifiers the user holds: a modifier this keyboard holds for a
    // moment (the Ctrl of a paste chord) must not turn the user's release into a press.
    std::uint64_t flags = 0;
    for (std::size_t k = 0; k < 256; ++k) {
      if (user_down_[k] || (origin && synthesized_down_[k])) {
        flags |= keys_[k].flag;
      }
    }
    handler_(KeyEvent{info.mac_code, flags, ++identity_}, /*from_global=*/true);
  }

  bool& user_down_cache(int kc) { return user_down_[static_cast<std::size_t>(kc)]; }

  std::shared_ptr<InputLedger> ledger_;
  std::mutex start_mutex_;
  DisplayPtr display_;
  int xi_opcode_ = 0;
  int xkb_event_ = -1;  // the first XKB event code, -1 without XKB
  guint watch_ = 0;
  Handler handler_;
  std::array<KeyInfo, 256> keys_{};
  // The monitor's own view of the key state, for the flags.
  std::array<bool, 256> user_down_{};
  std::array<bool, 256> synthesized_down_{};
  std::uintptr_t identity_ = 0;
};

}  // namespace

std::shared_ptr<KeyMonitorSource> make_xinput_key_monitor(std::shared_ptr<InputLedger> ledger) {
  return std::make_shared<XInputKeyMonitor>(std::move(ledger));
}

}  // namespace velloquent::platform::x11
