#include "shell/gtk/exit_handoff.h"

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/log.h"
#include "shell/clipboard_handback.h"
#include "shell/gtk/selection_gtk.h"
#include "shell/gtk/selection_wait_gtk.h"

namespace velloquent::shell::gtk {

namespace {

auto log() { return base::logger(base::kTargetLib); }

// Answers what the server has queued for us by now, for a short while at most.
void serve_queued(Display* d) {
  XSync(d, False);
  const auto until = std::chrono::steady_clock::now() + RELEASE_SERVE_LIMIT;
  while (std::chrono::steady_clock::now() < until && (XPending(d) > 0 || g_main_context_pending(nullptr))) {
    g_main_context_iteration(nullptr, FALSE);
  }
}

// The time this process took the selection, as its TIMESTAMP target tells, while it still owns it.
std::optional<Time> ownership_time(Selection s) {
  if (owner_of(s) != SelectionOwner::Us) return std::nullopt;
  const auto data = read_target(clipboard_of(s), "TIMESTAMP", ReadBound());
  // Format-32 data arrives as longs.
  if (!data || data->format != 32 || data->bytes.size() < sizeof(long)) return std::nullopt;
  long value = 0;
  std::memcpy(&value, data->bytes.data(), sizeof value);
  return static_cast<Time>(value);
}

}  // namespace

void ManagerHandoff::hand_to_manager(bool holds_paste_text) {
  Display* d = x_display();
  GdkDisplay* display = gdk_display_get_default();
  if (d == nullptr) return;
  ClipboardAtExit seen;
  seen.owner = owner_of(kClipboard);
  seen.paste_text = holds_paste_text;
  seen.manager = XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD_MANAGER", False)) != None;
  const auto started = std::chrono::steady_clock::now();
  if (seen.owner == SelectionOwner::Us && !seen.paste_text && seen.manager) {
    // The manager is told which targets to keep, as GTK's own store does.
    seen.targets = read_target_names(clipboard_of(kClipboard), ReadBound()).value_or(std::vector<std::string>{});
  }
  const auto verdict = judge_exit_handoff(seen);
  if (verdict != ExitHandoff::HandOff) {
    log()->info("Clipboard not handed to the clipboard manager: {}", handoff_skipped_because(verdict));
    return;
  }
  std::vector<GdkAtom> keep;
  for (const auto& name : targets_to_keep(seen.targets)) keep.push_back(gdk_atom_intern(name.c_str(), FALSE));
  if (requestor_ == nullptr) {
    requestor_ = gtk_invisible_new();
    gtk_widget_realize(requestor_);
    g_signal_connect(requestor_, "selection-notify-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventSelection* event, gpointer data) -> gboolean {
                       if (event->selection == gdk_atom_intern_static_string("CLIPBOARD_MANAGER")) {
                         *static_cast<bool*>(data) = true;
                       }
                       return FALSE;
                     }),
                     &stored_);
  }
  stored_ = false;
  gdk_display_store_clipboard(display, gtk_widget_get_window(requestor_), GDK_CURRENT_TIME, keep.data(),
                              static_cast<gint>(keep.size()));
  bool timed_out = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(STORE_FOR_EXIT_LIMIT.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  // The manager fetches each target from us meanwhile: the main context keeps being served.
  while (!stored_ && !timed_out) g_main_context_iteration(nullptr, TRUE);
  if (!timed_out) g_source_remove(timer);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  if (stored_) {
    log()->info("Clipboard handed to the clipboard manager in {} ms", took.count());
  } else {
    log()->warn("Clipboard manager did not answer within {} ms", STORE_FOR_EXIT_LIMIT.count());
  }
}

void release_selections() {
  Display* d = x_display();
  if (d == nullptr) return;
  // The requests that came before are answered from what we still hold.
  serve_queued(d);
  // Given up with the time we took it: a client that has taken it since (a clipboard manager
  // after the hand-off) keeps it, however close the two come.
  for (const Selection s : {kClipboard, kPrimary}) {
    if (const auto taken = ownership_time(s)) {
      XSetSelectionOwner(d, gdk_x11_atom_to_xatom(selection_atom(s)), None, *taken);
    }
  }
  // Once the server has done it, a client asking gets "no owner" from the server itself; what
  // came in meanwhile is refused.
  serve_queued(d);
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace velloquent::shell::gtk
