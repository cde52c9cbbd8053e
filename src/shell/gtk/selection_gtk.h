// The X side shared by the clipboard's parts: the two selections this process owns for a paste,
// whose they are now, and a selection's content saved and offered again (PRIMARY goes back after a
// paste that took it). Main thread (GTK's) only.
#pragma once

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/clipboard_handback.h"

namespace velloquent::shell::gtk {

enum Selection : std::size_t { kClipboard = 0, kPrimary = 1 };

GdkAtom selection_atom(Selection s);
GtkClipboard* clipboard_of(Selection s);
// GDK's X connection, or null without an X display.
Display* x_display();
// Whether an X window is one of this process's (made by our own connection).
bool is_own_window(::Window w);
// Whose the selection is now.
SelectionOwner owner_of(Selection s);

// What a selection held: its owner's content targets with their bytes.
struct SavedSelection {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> items;
};

// The selection's content now (empty without an owner); each read is bounded.
SavedSelection read_selection(Selection s);
// Offers saved items on a selection again; no items: the selection is given up.
void offer_saved(Selection s, SavedSelection saved);

}  // namespace velloquent::shell::gtk
