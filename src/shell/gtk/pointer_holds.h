// Whether a window was moved by the user's pointer: a pointer button held while the window moved.
// A window manager that moves a window on a drag (Alt + drag, or the drag a page asks for) holds the
// pointer itself, and tells the window where it is only at the end, once the button is up again;
// asking the X server at that moment finds no button held. So the pointer's buttons are followed
// through raw input events, which reach us also while another client holds the pointer, and the
// place of each window is compared between the press of a hold and its release.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace velloquent::shell::gtk {

// On the main thread. Whether the move the window (a realized toplevel) reports now was carried by
// the pointer: a button is held now, or the window moved during a hold that ended since its last
// report. Each hold counts for one report of each window it moved. The first call starts watching
// the buttons. Without XInput 2 on the server only a button held now is known, and no button held
// now tells nothing (nullopt): the hold may have ended just before the report.
std::optional<bool> moved_by_pointer(GtkWidget* toplevel);

}  // namespace velloquent::shell::gtk
