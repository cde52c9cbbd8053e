// Global shortcuts on X11: a passive key grab on the root window for each registered combination,
// repeated for every state of NumLock and CapsLock so that they do not block it. Key events arrive
// through GDK's connection on the main thread; with detectable auto-repeat a held combination gives
// repeated presses and one release, and repeated presses are folded into one.
// Once the press is seen the keyboard grab it started is given up, so that keys typed or pasted
// while the combination is held (our own synthesized ones too) reach the application in front; the
// release is then the user's own release of the combination's key, as the key monitor reports it
// through the shared input ledger. Without a running key monitor the grab is kept until the release.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "platform/linux/x11_input_ledger.h"
#include "shell/gtk/gtk_internal.h"

namespace velloquent::shell::gtk {

namespace {

struct CodeKeysym {
  std::string_view code;
  std::string_view keysym;
};

// W3C key-code values that are not a letter, digit, function key or numpad digit, by X keysym name.
constexpr std::array kNamedKeys{
    CodeKeysym{"Escape", "Escape"}, CodeKeysym{"Space", "space"}, CodeKeysym{"Enter", "Return"},
    CodeKeysym{"Tab", "Tab"}, CodeKeysym{"Backspace", "BackSpace"}, CodeKeysym{"Delete", "Delete"},
    CodeKeysym{"Insert", "Insert"}, CodeKeysym{"Home", "Home"}, CodeKeysym{"End", "End"},
    CodeKeysym{"PageUp", "Prior"}, CodeKeysym{"PageDown", "Next"}, CodeKeysym{"ArrowUp", "Up"},
    CodeKeysym{"ArrowDown", "Down"}, CodeKeysym{"ArrowLeft", "Left"}, CodeKeysym{"ArrowRight", "Right"},
    CodeKeysym{"CapsLock", "Caps_Lock"}, CodeKeysym{"NumLock", "Num_Lock"}, CodeKeysym{"ScrollLock", "Scroll_Lock"},
    CodeKeysym{"PrintScreen", "Print"}, CodeKeysym{"Pause", "Pause"}, CodeKeysym{"ContextMenu", "Menu"},
    CodeKeysym{"Minus", "minus"}, CodeKeysym{"Equal", "equal"}, CodeKeysym{"BracketLeft", "bracketleft"},
    CodeKeysym{"BracketRight", "bracketright"}, CodeKeysym{"Backslash", "backslash"},
    CodeKeysym{"Semicolon", "semicolon"}, CodeKeysym{"Quote", "apostrophe"}, CodeKeysym{"Comma", "comma"},
    CodeKeysym{"Period", "period"}, CodeKeysym{"Slash", "slash"}, CodeKeysym{"Backquote", "grave"},
    CodeKeysym{"IntlBackslash", "less"}, CodeKeysym{"NumpadAdd", "KP_Add"},
    CodeKeysym{"NumpadSubtract", "KP_Subtract"}, CodeKeysym{"NumpadMultiply", "KP_Multiply"},
    CodeKeysym{"NumpadDivide", "KP_Divide"}, CodeKeysym{"NumpadDecimal", "KP_Decimal"},
    CodeKeysym{"NumpadEnter", "KP_Enter"}, CodeKeysym{"NumpadEqual", "KP_Equal"},
    CodeKeysym{"AudioVolumeUp", "XF86AudioRaiseVolume"}, CodeKeysym{"AudioVolumeDown", "XF86AudioLowerVolume"},
    CodeKeysym{"AudioVolumeMute", "XF86AudioMute"}, CodeKeysym{"MediaPlayPause", "XF86AudioPlay"},
    CodeKeysym{"MediaStop", "XF86AudioStop"}, CodeKeysym{"MediaTrackNext", "XF86AudioNext"},
    CodeKeysym{"MediaTrackPrevious", "XF86AudioPrev"},
};

KeySym keysym_for(const std::string& code) {
  std::string name;
  if (code.size() == 4 && code.starts_with("Key")) {
    name = std::string(1, static_cast<char>(code[3] - 'A' + 'a'));
  } else if (code.size() == 6 && code.starts_with("Digit")) {
    name = code.substr(5);
  } else if (code.size() == 7 && code.starts_with("Numpad")) {
    name = "KP_" + code.substr(6);
  } else if (code.size() >= 2 && code[0] == 'F' && code[1] >= '0' && code[1] <= '9') {
    name = code;
  } else {
    for (const auto& k : kNamedKeys) {
      if (k.code == code) name = k.keysym;
    }
  }
  return name.empty() ? NoSymbol : XStringToKeysym(name.c_str());
}

unsigned x_modifiers(std::uint8_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kModShift) mask |= ShiftMask;
  if (modifiers & kModControl) mask |= ControlMask;
  if (modifiers & kModAlt) mask |= Mod1Mask;
  if (modifiers & kModSuper) mask |= Mod4Mask;
  return mask;
}

// Single modifiers under which a bare key still counts as pressed (see register_shortcut).
constexpr std::array<unsigned, 4> kHoldModifiers = {ControlMask, Mod1Mask, Mod4Mask, Mod5Mask};

class X11Shortcuts final : public GlobalShortcuts {
 public:
  explicit X11Shortcuts(App& app) : app_(app) {}

  ~X11Shortcuts() override {
    if (display_) gdk_window_remove_filter(nullptr, filter, this);
    if (ledger_) ledger_->remove_user_key_listener(listener_);
  }

  Outcome register_shortcut(const Shortcut& shortcut, ShortcutHandler handler) override {
    return run_on_main(app_, [&]() -> Outcome {
      if (!connect()) return std::unexpected(std::string("global shortcuts need an X11 display"));
      const std::string key = to_string(shortcut);
      if (grabs_.contains(key)) return std::unexpected(fmt::format("{} is already registered", key));
      const KeySym sym = keysym_for(shortcut.code);
      const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display_, sym);
      if (code == 0) return std::unexpected(fmt::format("No key on this keyboard for {}", shortcut.code));
      const unsigned mods = x_modifiers(shortcut.modifiers);
      gdk_x11_display_error_trap_push(gdk_display_);
      for (const unsigned extra : lock_variants()) {
        XGrabKey(display_, code, mods | extra, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
      }
      XSync(display_, False);
      if (gdk_x11_display_error_trap_pop(gdk_display_) != 0) {
        for (const unsigned extra : lock_variants()) XUngrabKey(display_, code, mods | extra, DefaultRootWindow(display_));
        XFlush(display_);
        return std::unexpected(fmt::format("{} is already taken by another application", key));
      }
      if (mods == 0) {
        // A key without modifiers also fires while one held modifier is down: Escape must cancel a
        // take while the push-to-talk key (right Ctrl, right Alt or right Super) is still held, and
        // the X server applies that modifier to the key. A variant another client holds is skipped.
        gdk_x11_display_error_trap_push(gdk_display_);
        for (const unsigned hold : kHoldModifiers) {
          for (const unsigned extra : lock_variants()) {
            XGrabKey(display_, code, hold | extra, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync);
          }
        }
        XSync(display_, False);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_);
      }
      grabs_[key] = Grab{shortcut, code, mods, std::move(handler), false, false};
      return {};
    });
  }

  Outcome unregister(const Shortcut& shortcut) override {
    return run_on_main(app_, [&]() -> Outcome {
      if (!connect()) return std::unexpected(std::string("global shortcuts need an X11 display"));
      const auto it = grabs_.find(to_string(shortcut));
      if (it == grabs_.end()) return std::unexpected(fmt::format("{} is not registered", to_string(shortcut)));
      gdk_x11_display_error_trap_push(gdk_display_);
      for (const unsigned extra : lock_variants()) {
        XUngrabKey(display_, it->second.keycode, it->second.modifiers | extra, DefaultRootWindow(display_));
        if (it->second.modifiers == 0) {
          for (const unsigned hold : kHoldModifiers) {
            XUngrabKey(display_, it->second.keycode, hold | extra, DefaultRootWindow(display_));
          }
        }
      }
      XSync(display_, False);
      gdk_x11_display_error_trap_pop_ignored(gdk_display_);
      grabs_.erase(it);
      return {};
    });
  }

  bool is_registered(const Shortcut& shortcut) const override {
    return run_on_main(app_, [&] { return grabs_.contains(to_string(shortcut)); });
  }

 private:
  struct Grab {
    Shortcut shortcut;
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    ShortcutHandler handler;
    bool down = false;
    // The grab was given up at the press: the release comes from the user's key stream.
    bool followed = false;
  };

  // Takes GDK's X connection on first use (the toolkit is up by then); on the main thread.
  bool connect() {
    if (display_) return true;
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    display_ = GDK_DISPLAY_XDISPLAY(display);
    gdk_display_ = display;
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);
    num_lock_ = num_lock_mask();
    gdk_window_add_filter(nullptr, filter, this);
    ledger_ = platform::x11::shared_input_ledger();
    // The monitor reports on the main thread, where the table lives.
    listener_ = ledger_->add_user_key_listener([this](int keycode, bool press) {
      if (!press) on_user_release(keycode);
    });
    return true;
  }

  // Ends the active grab that the press of a combination started; the passive grabs stay.
  void give_up_grab() {
    XUngrabKeyboard(display_, CurrentTime);
    XFlush(display_);
  }

  // The user let go of a key: every held combination of that key is released.
  void on_user_release(int keycode) {
    std::vector<std::pair<ShortcutHandler, Shortcut>> released;
    for (auto& [key, grab] : grabs_) {
      if (grab.keycode != keycode || !grab.down || !grab.followed) continue;
      grab.down = false;
      grab.followed = false;
      released.emplace_back(grab.handler, grab.shortcut);
    }
    // Handlers may change the table; they run on copies.
    for (const auto& [handler, shortcut] : released) handler(shortcut, ShortcutState::Released);
  }

  std::array<unsigned, 4> lock_variants() const {
    return {0u, static_cast<unsigned>(LockMask), num_lock_, num_lock_ | LockMask};
  }

  unsigned num_lock_mask() const {
    unsigned mask = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (!map) return mask;
    const KeyCode num = XKeysymToKeycode(display_, XK_Num_Lock);
    for (int m = 0; m < 8; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (num != 0 && map->modifiermap[m * map->max_keypermod + k] == num) mask = 1u << m;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Shortcuts*>(data);
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (event->xkey.window != DefaultRootWindow(self->display_)) return GDK_FILTER_CONTINUE;
    const unsigned relevant = ShiftMask | ControlMask | Mod1Mask | Mod4Mask | Mod5Mask;
    const unsigned state = event->xkey.state & relevant;
    // A combination registered with exactly these modifiers wins over a bare key under a held one.
    bool exact = false;
    for (const auto& [key, grab] : self->grabs_) {
      exact = exact || (grab.keycode == event->xkey.keycode && grab.modifiers == state);
    }
    const bool held = std::find(kHoldModifiers.begin(), kHoldModifiers.end(), state) != kHoldModifiers.end();
    for (auto& [key, grab] : self->grabs_) {
      if (grab.keycode != event->xkey.keycode) continue;
      if (event->type == KeyPress) {
        const bool matches = grab.modifiers == state || (!exact && held && grab.modifiers == 0);
        if (!matches) continue;
        if (grab.down) {
          // Auto-repeat presses fold into the first; one that started the grab again gives it up.
          if (grab.followed) self->give_up_grab();
          continue;
        }
        grab.down = true;
        grab.followed = self->ledger_->observing();
        if (grab.followed) self->give_up_grab();
        // The monitor's connection may have brought the user's release before this press.
        const bool over =
            grab.followed && self->ledger_->released_since(grab.keycode, static_cast<std::uint32_t>(event->xkey.time));
        if (over) grab.down = grab.followed = false;
        ShortcutHandler handler = grab.handler;
        const Shortcut shortcut = grab.shortcut;
        handler(shortcut, ShortcutState::Pressed);
        if (over) handler(shortcut, ShortcutState::Released);
        return GDK_FILTER_REMOVE;  // the handler may have changed the table
      }
      if (!grab.down) continue;
      // A followed combination ends with the user's own release only; a key release seen here may
      // be a synthesized one.
      if (grab.followed) return GDK_FILTER_REMOVE;
      // The release counts whatever modifiers are still held.
      grab.down = false;
      ShortcutHandler handler = grab.handler;
      const Shortcut shortcut = grab.shortcut;
      handler(shortcut, ShortcutState::Released);
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  App& app_;
  Display* display_ = nullptr;
  GdkDisplay* gdk_display_ = nullptr;
  unsigned num_lock_ = Mod2Mask;
  std::map<std::string, Grab> grabs_;  // touched on the main thread only
  std::shared_ptr<platform::x11::InputLedger> ledger_;
  std::uint64_t listener_ = 0;
};

// Without an X11 display every registration is refused.
}  // namespace

std::unique_ptr<GlobalShortcuts> make_x11_shortcuts(App& app) { return std::make_unique<X11Shortcuts>(app); }

}  // namespace velloquent::shell::gtk
