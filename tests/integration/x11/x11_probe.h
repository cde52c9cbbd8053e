// Reads the X server's key state for the tests, away from headers that clash with Xlib's macros.
#pragma once

#include <string>
#include <vector>

namespace velloquent::testing {

// X key codes the server reports down on display.
std::vector<int> held_keys(const std::string& display);
// How many key codes carry no keysym at all.
int unmapped_keycodes(const std::string& display);
// Every keysym of the keyboard mapping, key code by key code.
std::vector<unsigned long> keyboard_mapping(const std::string& display);
// The keyboard's locked modifiers (XKB), and locks or unlocks those of mask as values says.
unsigned locked_modifiers(const std::string& display);
void lock_modifiers(const std::string& display, unsigned mask, unsigned values);
// Locks the keyboard's group.
void lock_group(const std::string& display, int group);
// Each key code's XKB description (its groups' types, width and keysyms) as a line, from the
// lowest key code on.
std::vector<std::string> key_descriptions(const std::string& display);
// The same for one keyboard device (an XInput device id).
std::vector<std::string> key_descriptions(const std::string& display, unsigned device);
// The XInput id of the keyboard device of that name attached to the core keyboard, or -1.
int keyboard_device(const std::string& display, const std::string& name);
// Gives one key code a single keysym in the core mapping, as a tool like xmodmap does.
void set_key_symbol(const std::string& display, int keycode, unsigned long keysym);
// Opens a connection, asks it one XInput question and closes it again, as the other threads of an
// application do (GTK's display, a helper's own connection): the Xlib and XInput libraries' shared
// bookkeeping of displays is taken while the connection is set up and closed.
void open_display_once(const std::string& display);
// Presses or releases one X key code through XTEST, as a user's keyboard would.
void fake_key(const std::string& display, int keycode, bool press);
// The same, right after giving the key code its own symbols again: every client that follows the
// keymap hears of a change just before the key event.
void fake_key_after_keymap_change(const std::string& display, int keycode, bool press);

// A shown GTK top-level window (call on the GTK thread) and its X window id.
void* show_test_window();
unsigned long x_window_of(void* gtk_window);
void destroy_test_window(void* gtk_window);
// The atom names of a window's _NET_WM_STATE.
std::vector<std::string> net_wm_state(const std::string& display, unsigned long window);
// A window's _NET_WM_DESKTOP, or -1 without one (0xFFFFFFFF means every desktop).
long long net_wm_desktop(const std::string& display, unsigned long window);

}  // namespace velloquent::testing
