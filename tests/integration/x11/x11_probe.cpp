/*
 * Each helper opens its own Xlib connection to the named display, does one query or change, and
 * closes the connection before it returns, so no connection or state is kept between calls. When
 * the display cannot be opened, the result is empty, -1 or 0, or nothing happens. Helpers that
 * change server state call XSync first, so the server has handled the request by the time the
 * caller goes on. The GTK window helpers instead use GTK's own connection, and x_window_of yields
 * the id that net_wm_state and net_wm_desktop then read over a fresh connection.
 */
#include "x11_probe.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velloquent::testing {

std::vector<int> held_keys(const std::string& display) {
  std::vector<int> down;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return down;
  }
  // XQueryKeymap fills 32 bytes, one bit per key code 0..255: key code 38 is bit 6 of byte 4.
  char keys[32] = {};
  XQueryKeymap(d, keys);
  for (int kc = 0; kc < 256; ++kc) {
    if ((keys[kc / 8] & (1 << (kc % 8))) != 0) {
      down.push_back(kc);
    }
  }
  XCloseDisplay(d);
  return down;
}

int unmapped_keycodes(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return -1;
  }
  int min = 0;
  int max = 0;
  int per = 0;
  XDisplayKeycodes(d, &min, &max);
  // The result is a flat array of (max - min + 1) rows of per keysyms; with min 8 and max 255 that
  // is 248 rows.
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  int unmapped = 0;
  // kc here is an offset from min, not the key code itself.
  for (int kc = 0; kc <= max - min; ++kc) {
    bool none = true;
    for (int i = 0; i < per; ++i) {
      // A key counts as unmapped only when every one of its per columns is NoSymbol.
      none = none && syms[kc * per + i] == NoSymbol;
    }
    unmapped += none ? 1 : 0;
  }
  XFree(syms);
  XCloseDisplay(d);
  return unmapped;
}

std::vector<unsigned long> keyboard_mapping(const std::string& display) {
  std::vector<unsigned long> mapping;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return mapping;
  }
  int min = 0;
  int max = 0;
  int per = 0;
  XDisplayKeycodes(d, &min, &max);
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(min), max - min + 1, &per);
  // The key code k, column c entry lands at index (k - min) * per + c, so callers can compare
  // whole mappings element by element.
  mapping.assign(syms, syms + static_cast<std::size_t>((max - min + 1) * per));
  XFree(syms);
  XCloseDisplay(d);
  return mapping;
}

unsigned locked_modifiers(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return 0;
  }
  // Zero-initialized, so locked_mods reads 0 if XkbGetState fills nothing.
  XkbStateRec state{};
  XkbGetState(d, XkbUseCoreKbd, &state);
  XCloseDisplay(d);
  return state.locked_mods;
}

void lock_modifiers(const std::string& display, unsigned mask, unsigned values) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return;
  }
  // Only the bits in mask change, each taking its bit from values: mask 0x12 with values 0x02
  // locks 0x02 and unlocks 0x10.
  XkbLockModifiers(d, XkbUseCoreKbd, mask, values);
  XSync(d, False);
  XCloseDisplay(d);
}

void lock_group(const std::string& display, int group) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return;
  }
  XkbLockGroup(d, XkbUseCoreKbd, static_cast<unsigned>(group));
  XSync(d, False);
  XCloseDisplay(d);
}

std::vector<std::string> key_descriptions(const std::string& display) {
  return key_descriptions(display, XkbUseCoreKbd);
}

int keyboard_device(const std::string& display, const std::string& name) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return -1;
  }
  int id = -1;
  int n = 0;
  // The loop keeps the last slave keyboard whose name matches exactly; the id stays -1 when none
  // does.
  XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n);
  for (int i = 0; info != nullptr && i < n; ++i) {
    if (info[i].use == XISlaveKeyboard && name == info[i].name) id = info[i].deviceid;
  }
  if (info != nullptr) XIFreeDeviceInfo(info);
  XCloseDisplay(d);
  return id;
}

void set_key_symbol(const std::string& display, int keycode, unsigned long keysym) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return;
  }
  KeySym sym = keysym;
  // This replaces the key's whole row with a single keysym at one keysym per key code.
  XChangeKeyboardMapping(d, keycode, 1, &sym, 1);
  XSync(d, False);
  XCloseDisplay(d);
}

std::vector<std::string> key_descriptions(const std::string& display, unsigned device) {
  std::vector<std::string> out;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return out;
  }
  // Only the parts that the macros below read are requested.
  XkbDescPtr desc = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask | XkbModifierMapMask, device);
  if (desc != nullptr && desc->map != nullptr) {
    for (int kc = desc->min_key_code; kc <= desc->max_key_code; ++kc) {
      // Each line starts with the decimal key code, which lets callers recover it with std::stoi.
      std::string line = std::to_string(kc) + ": groups " + std::to_string(XkbKeyNumGroups(desc, kc)) + " width " +
                         std::to_string(XkbKeyGroupsWidth(desc, kc)) + " types";
      for (int g = 0; g < XkbKeyNumGroups(desc, kc); ++g) line += " " + std::to_string(XkbKeyKeyTypeIndex(desc, kc, g));
      line += " syms";
      for (int i = 0; i < XkbKeyNumSyms(desc, kc); ++i) line += " " + std::to_string(XkbKeySymsPtr(desc, kc)[i]);
      line +=
          " actions " + std::to_string(XkbKeyNumActions(desc, kc)) + " modmap " + std::to_string(desc->map->modmap[kc]);
      out.push_back(line);
    }
  }
  // The third argument frees the description itself along with its map.
  if (desc != nullptr) XkbFreeKeyboard(desc, 0, True);
  XCloseDisplay(d);
  return out;
}

void open_display_once(const std::string& display) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return;
  }
  int pointer = 0;
  (void)XIGetClientPointer(d, None, &pointer);
  XCloseDisplay(d);
}

void fake_key(const std::string& display, int keycode, bool press) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return;
  }
  XTestFakeKeyEvent(d, static_cast<unsigned>(keycode), press ? True : False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

void fake_key_after_keymap_change(const std::string& display, int keycode, bool press) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return;
  }
  int per = 0;
  // The key's current row is written back unchanged, yet the server still announces a mapping
  // change to clients.
  KeySym* syms = XGetKeyboardMapping(d, static_cast<KeyCode>(keycode), 1, &per);
  if (syms != nullptr) {
    XChangeKeyboardMapping(d, keycode, per, syms, 1);
    XFree(syms);
  }
  // Syncing here makes the server handle the mapping change before the fake key event that
  // follows.
  XSync(d, False);
  XTestFakeKeyEvent(d, static_cast<unsigned>(keycode), press ? True : False, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
}

void* show_test_window() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 100);
  gtk_widget_show_all(window);
  return window;
}

// The widget must already be realized, which show_test_window's show_all does; otherwise there is
// no GdkWindow.
unsigned long x_window_of(void* gtk_window) { return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(gtk_window))); }

void destroy_test_window(void* gtk_window) { gtk_widget_destroy(GTK_WIDGET(gtk_window)); }

std::vector<std::string> net_wm_state(const std::string& display, unsigned long window) {
  std::vector<std::string> names;
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return names;
  }
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // At most 64 atoms are read; a longer state list is cut short, with the remainder reported in
  // after.
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_STATE", False), 0, 64, False, XA_ATOM, &actual, &format,
                         &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands format-32 data back as an array of C long, so each element is one Atom.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) {
      char* name = XGetAtomName(d, atoms[i]);
      names.emplace_back(name);
      XFree(name);
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return names;
}

long long net_wm_desktop(const std::string& display, unsigned long window) {
  Display* d = XOpenDisplay(display.c_str());
  if (d == nullptr) {
    return -1;
  }
  long long desktop = -1;
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_DESKTOP", False), 0, 1, False, XA_CARDINAL, &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (count == 1) {
      // A format-32 value arrives in a C long; the mask keeps only the low 32 bits, so 0xFFFFFFFF
      // comes back as 4294967295 rather than -1.
      desktop = static_cast<long long>(*reinterpret_cast<const unsigned long*>(data) & 0xFFFFFFFFUL);
    }
    XFree(data);
  }
  XCloseDisplay(d);
  return desktop;
}

}  // namespace velloquent::testing
