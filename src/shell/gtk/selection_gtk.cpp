/*
 * Maps the two selections to GDK atoms and GTK clipboards, uses X to tell whether a selection's
 * owner window belongs to this process, and saves or re-offers a selection's content.
 * read_selection first asks the owner for its target names and then for each content target's
 * bytes, with all these reads sharing one ReadBound. offer_saved hands those items back to GTK,
 * which answers later requests from a heap copy that it frees in its clear callback. Ownership
 * checks give Nobody when there is no X display.
 */
#include "shell/gtk/selection_gtk.h"

#include "platform/selection_targets.h"
#include "shell/gtk/selection_wait_gtk.h"
#include "shell/gtk/x11_client_id.h"

namespace velloquent::shell::gtk {

// Any value other than kClipboard maps to PRIMARY.
GdkAtom selection_atom(Selection s) { return s == kClipboard ? GDK_SELECTION_CLIPBOARD : GDK_SELECTION_PRIMARY; }

GtkClipboard* clipboard_of(Selection s) { return gtk_clipboard_get(selection_atom(s)); }

Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

bool is_own_window(::Window w) {
  GdkDisplay* display = gdk_display_get_default();
  if (w == None || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // GDK also keeps wrappers of other clients' windows it has met (a requestor's), so its lookup
  // does not tell who made a window: an id made by our own connection carries our client base, as
  // GDK's client leader window does.
  GdkWindow* leader = gdk_display_get_default_group(display);
  if (leader == nullptr) return false;
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  // Equal client parts mean the same connection made both ids; for example, with a mask of
  // 0x1FFFFF, ids 0x3400007 and 0x3400A12 both give 0x3400000.
  return x_client_of(d, w) == x_client_of(d, gdk_x11_window_get_xid(leader));
}

SelectionOwner owner_of(Selection s) {
  Display* d = x_display();
  if (d == nullptr) return SelectionOwner::Nobody;
  const ::Window owner = XGetSelectionOwner(d, gdk_x11_atom_to_xatom(selection_atom(s)));
  if (owner == None) return SelectionOwner::Nobody;
  return is_own_window(owner) ? SelectionOwner::Us : SelectionOwner::Other;
}

SavedSelection read_selection(Selection s) {
  SavedSelection saved;
  // With no owner, no request is sent at all, so nothing waits on the bound.
  if (owner_of(s) == SelectionOwner::Nobody) return saved;
  GtkClipboard* clipboard = clipboard_of(s);
  // One bound covers the names read and every target read, so the total time is capped rather than
  // the time of each read.
  const ReadBound bound;
  const auto targets = read_target_names(clipboard, bound);
  if (!targets) return saved;
  for (const auto& name : *targets) {
    if (!platform::is_content_target(name)) continue;
    auto data = read_target(clipboard, name, bound);
    // A target that failed, ran out of time or gave zero bytes is left out, so an owner that
    // answers nothing gives an empty SavedSelection.
    if (data && !data->bytes.empty()) saved.items.emplace_back(name, std::move(data->bytes));
  }
  return saved;
}

void offer_saved(Selection s, SavedSelection saved) {
  GtkClipboard* clipboard = clipboard_of(s);
  // With nothing to offer, the selection is cleared instead of being claimed with no targets.
  if (saved.items.empty()) {
    gtk_clipboard_clear(clipboard);
    return;
  }
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < saved.items.size(); ++i) {
    // info is the item's index, which the get callback uses to pick the bytes for the requested
    // target.
    targets.push_back({const_cast<gchar*>(saved.items[i].first.c_str()), 0, static_cast<guint>(i)});
  }
  // GTK holds the copy until its clear callback.
  auto* held = new SavedSelection(std::move(saved));
  const gboolean ok = gtk_clipboard_set_with_data(
      clipboard, targets.data(), static_cast<guint>(targets.size()),
      [](GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
        const auto& items = static_cast<SavedSelection*>(data)->items;
        // An index outside the items leaves the request without data.
        if (info >= items.size()) return;
        // Sent as 8-bit units under the target the requestor asked for, whatever format the owner
        // first gave.
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, items[info].second.data(),
                               static_cast<gint>(items[info].second.size()));
      },
      [](GtkClipboard*, gpointer data) { delete static_cast<SavedSelection*>(data); }, held);
  // When GTK refuses the data, its clear callback never runs, so the copy is freed here.
  if (!ok) delete held;
}

}  // namespace velloquent::shell::gtk
