#include "platform/linux/pasteboard_gtk.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/selection_targets.h"

namespace velloquent::platform::x11 {

namespace {

using Item = std::pair<std::string, std::vector<std::uint8_t>>;

// What one ownership of the clipboard offers. GTK holds it from the set until its clear callback.
struct Offer {
  std::vector<Item> items;
};

void offer_get(GtkClipboard*, GtkSelectionData* selection, guint info, gpointer user_data) {
  const auto* offer = static_cast<const Offer*>(user_data);
  if (info >= offer->items.size()) {
    return;
  }
  const auto& data = offer->items[info].second;
  gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, data.data(),
                         static_cast<gint>(data.size()));
}

void offer_clear(GtkClipboard*, gpointer user_data) { delete static_cast<Offer*>(user_data); }

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// The clipboard's owner window now, None without one (or without an X display).
::Window clipboard_owner() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return None;
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD));
}

// One read of the whole clipboard. GTK answers every request once, also long after the reader
// stopped waiting (at GTK's own timeout): each callback's reference keeps the read alive until then.
struct Read {
  Pasteboard::ReadUpdate update;
  ::Window owner = None;
  std::vector<std::string> targets;                            // the content targets asked for
  std::vector<std::optional<std::vector<std::uint8_t>>> data;  // their answers, by the same index
  std::size_t pending = 0;
  bool over = false;

  void report() {
    PasteboardContents found;
    found.owned = owner != None;
    found.complete = over;
    for (std::size_t i = 0; i < targets.size(); ++i) {
      if (data[i] && !data[i]->empty()) found.items.emplace_back(targets[i], *data[i]);
    }
    update(found);
  }
  void finish() {
    over = true;
    report();
  }
};

struct ReadHold {
  std::shared_ptr<Read> read;
  std::size_t index = 0;
};

void on_data(GtkClipboard*, GtkSelectionData* selection, gpointer user_data) {
  std::unique_ptr<ReadHold> hold(static_cast<ReadHold*>(user_data));
  auto& read = *hold->read;
  if (selection != nullptr) {
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    if (length > 0 && bytes != nullptr) read.data[hold->index] = std::vector<std::uint8_t>(bytes, bytes + length);
  }
  if (--read.pending == 0) {
    read.finish();
  } else {
    read.report();
  }
}

// Asks for every content target at once. Runs from the main loop: GTK refuses a request made from
// inside the answer to another one on the same requestor, and drops it without a word.
gboolean ask_for_data(gpointer user_data) {
  auto read = *static_cast<std::shared_ptr<Read>*>(user_data);
  // A client that took the clipboard since the read began is not asked for the first one's content.
  if (clipboard_owner() != read->owner) {
    read->targets.clear();
    read->data.clear();
    read->finish();
    return G_SOURCE_REMOVE;
  }
  read->pending = read->targets.size();
  for (std::size_t i = 0; i < read->targets.size(); ++i) {
    gtk_clipboard_request_contents(clipboard(), gdk_atom_intern(read->targets[i].c_str(), FALSE), on_data,
                                   new ReadHold{read, i});
  }
  return G_SOURCE_REMOVE;
}

void on_targets(GtkClipboard*, GdkAtom* atoms, gint count, gpointer user_data) {
  std::unique_ptr<ReadHold> hold(static_cast<ReadHold*>(user_data));
  auto read = hold->read;
  if (atoms == nullptr || count <= 0) {
    read->finish();
    return;
  }
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(atoms[i]);
    if (name == nullptr) continue;
    const std::string target = name;
    g_free(name);
    if (is_content_target(target)) read->targets.push_back(target);
  }
  read->data.resize(read->targets.size());
  if (read->targets.empty()) {
    read->finish();
    return;
  }
  g_idle_add_full(G_PRIORITY_HIGH, ask_for_data, new std::shared_ptr<Read>(read),
                  [](gpointer data) { delete static_cast<std::shared_ptr<Read>*>(data); });
}

class GtkPasteboard final : public Pasteboard {
 public:
  void read_contents(ReadUpdate update) override {
    auto read = std::make_shared<Read>();
    read->update = std::move(update);
    read->owner = clipboard_owner();
    if (read->owner == None) {
      read->finish();
      return;
    }
    read->report();
    gtk_clipboard_request_targets(clipboard(), on_targets, new ReadHold{read, 0});
  }

  void clear_contents() override {
    pending_.clear();
    take_ownership();
  }

  bool set_data(const std::vector<std::uint8_t>& data, const std::string& type) override {
    pending_.emplace_back(type, data);
    return take_ownership();
  }

 private:
  bool take_ownership() {
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      targets.push_back({const_cast<gchar*>(pending_[i].first.c_str()), 0, static_cast<guint>(i)});
    }
    // GTK wants a target array even when it is empty.
    GtkTargetEntry none{const_cast<gchar*>("TIMESTAMP"), 0, 0};
    auto offer = std::make_unique<Offer>(Offer{pending_});
    const gboolean ok =
        gtk_clipboard_set_with_data(clipboard(), targets.empty() ? &none : targets.data(),
                                    static_cast<guint>(targets.size()), offer_get, offer_clear, offer.get());
    if (ok) {
      (void)offer.release();  // GTK owns it until offer_clear
      // What is set here is the user's content given back: a clipboard manager may keep it when we
      // exit.
      gtk_clipboard_set_can_store(clipboard(), nullptr, 0);
    }
    return ok != FALSE;
  }

  std::vector<Item> pending_;
};

}  // namespace

std::shared_ptr<Pasteboard> make_gtk_pasteboard() { return std::make_shared<GtkPasteboard>(); }

}  // namespace velloquent::platform::x11
