/*
 * Turns GTK's asynchronous clipboard requests into bounded waits. Each read creates a shared
 * Pending and passes a heap-held shared_ptr copy of it to GTK's callback. wait_for then spins the
 * default main context until the callback sets done or a timer fires. g_depth counts nested waits.
 * Work passed to after_selection_reads while g_depth is above zero collects in g_deferred, and is
 * posted as idle callbacks only when the outermost wait returns.
 */
#include "shell/gtk/selection_wait_gtk.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace velloquent::shell::gtk {

namespace {

// Main thread only.
int g_depth = 0;
// Work held back while a read is under way; it is emptied only by the outermost wait_for.
std::vector<std::function<void()>> g_deferred;

void post(std::function<void()> work) {
  // The work moves to the heap; the destroy notify frees it after the idle callback has run once
  // or the source is removed.
  auto* held = new std::function<void()>(std::move(work));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      held, +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// One request in flight. GTK answers every request once, also long after this process stopped
// waiting for it (at its own timeout): the callback's reference keeps the state alive until then.
template <class T>
struct Pending {
  // done can be true while value stays empty, when the owner answered with nothing usable; the
  // read then gives nullopt.
  bool done = false;
  std::optional<T> value;
};

// Serves the main context until the request is answered or the limit passes.
template <class T>
std::optional<T> wait_for(const std::shared_ptr<Pending<T>>& pending, std::chrono::milliseconds limit) {
  // Raised before the loop spins, so work that code inside the nested loop passes to
  // after_selection_reads is deferred.
  ++g_depth;
  bool timed_out = false;
  // timed_out lives in this stack frame; the timer is removed below unless it has already fired,
  // so its callback never writes to a dead frame.
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  while (!pending->done && !timed_out) g_main_context_iteration(nullptr, TRUE);
  // A timer that fired has already removed itself by returning G_SOURCE_REMOVE; only one that has
  // not fired is still attached.
  if (!timed_out) g_source_remove(timer);
  // Only the outermost wait flushes; the work is posted rather than run here, so it runs from the
  // main loop and never inside this read's caller.
  if (--g_depth == 0 && !g_deferred.empty()) {
    auto deferred = std::exchange(g_deferred, {});
    for (auto& work : deferred) post(std::move(work));
  }
  // When the answer and the timeout land in the same spin, done wins and the value is returned.
  return pending->done ? std::move(pending->value) : std::nullopt;
}

}  // namespace

std::chrono::milliseconds ReadBound::left() const {
  // duration_cast truncates (1.9 ms left gives 1 ms); a deadline already past gives a negative
  // count, which is clamped to zero.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

std::optional<std::vector<std::string>> read_target_names(GtkClipboard* clipboard, const ReadBound& bound) {
  using Names = std::vector<std::string>;
  const auto limit = bound.left();
  // With nothing left, no GTK request is made, so no callback holds a Pending.
  if (limit.count() == 0) return std::nullopt;
  auto pending = std::make_shared<Pending<Names>>();
  gtk_clipboard_request_targets(
      clipboard,
      +[](GtkClipboard*, GdkAtom* atoms, gint count, gpointer data) {
        // The unique_ptr frees the heap shared_ptr copy when the callback ends; Pending lives
        // until both the waiter and this callback have let go of it.
        std::unique_ptr<std::shared_ptr<Pending<Names>>> held(static_cast<std::shared_ptr<Pending<Names>>*>(data));
        auto& p = **held;
        p.done = true;
        // done is set before this check, so an empty answer still ends the wait, with nullopt.
        if (atoms == nullptr || count <= 0) return;
        Names names;
        for (gint i = 0; i < count; ++i) {
          gchar* name = gdk_atom_name(atoms[i]);
          if (name == nullptr) continue;
          names.emplace_back(name);
          g_free(name);
        }
        p.value = std::move(names);
      },
      new std::shared_ptr<Pending<Names>>(pending));
  return wait_for(pending, limit);
}

std::optional<SelectionData> read_target(GtkClipboard* clipboard, const std::string& target, const ReadBound& bound) {
  const auto limit = bound.left();
  if (limit.count() == 0) return std::nullopt;
  auto pending = std::make_shared<Pending<SelectionData>>();
  gtk_clipboard_request_contents(
      clipboard, gdk_atom_intern(target.c_str(), FALSE),
      +[](GtkClipboard*, GtkSelectionData* selection, gpointer data) {
        std::unique_ptr<std::shared_ptr<Pending<SelectionData>>> held(
            static_cast<std::shared_ptr<Pending<SelectionData>>*>(data));
        auto& p = **held;
        p.done = true;
        if (selection == nullptr) return;
        const gint length = gtk_selection_data_get_length(selection);
        const guchar* bytes = gtk_selection_data_get_data(selection);
        // A negative length means the owner sent nothing; a positive length with null bytes is
        // refused; a zero length gives empty bytes and is kept.
        if (length < 0 || (length > 0 && bytes == nullptr)) return;
        SelectionData out;
        out.format = gtk_selection_data_get_format(selection);
        out.bytes.assign(bytes, bytes + length);
        p.value = std::move(out);
      },
      new std::shared_ptr<Pending<SelectionData>>(pending));
  return wait_for(pending, limit);
}

bool inside_selection_read() { return g_depth > 0; }

void after_selection_reads(std::function<void()> work) {
  // Inside a read the work waits for the outermost one; otherwise it is posted to run on a later
  // main-loop iteration.
  if (g_depth > 0) {
    g_deferred.push_back(std::move(work));
  } else {
    post(std::move(work));
  }
}

}  // namespace velloquent::shell::gtk
