// The clipboard (text write) and opener plug-ins on GTK and GIO.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/gtk/x11_client_id.h"
#include "shell/opener_policy.h"
#include "shell/paste_reads.h"

namespace velloquent::shell::gtk {

namespace {

// The longest the hand-off to the clipboard manager at exit may take: a manager that owns
// CLIPBOARD_MANAGER but never answers (xfce4-clipman) is not waited for longer.
constexpr auto STORE_FOR_EXIT_LIMIT = std::chrono::milliseconds(1000);
// At the final release: how long the requests that were already queued are answered.
constexpr auto RELEASE_SERVE_LIMIT = std::chrono::milliseconds(200);

auto log() { return base::logger(base::kTargetLib); }

enum Selection : std::size_t { kClipboard = 0, kPrimary = 1 };

GdkAtom selection_atom(Selection s) { return s == kClipboard ? GDK_SELECTION_CLIPBOARD : GDK_SELECTION_PRIMARY; }
GtkClipboard* clipboard_of(Selection s) { return gtk_clipboard_get(selection_atom(s)); }

// GDK's X connection, or null without an X display.
Display* x_display() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  return GDK_DISPLAY_XDISPLAY(display);
}

// Whether an X window is one of this process's (its owner is us).
bool is_own_window(::Window w) {
  GdkDisplay* display = gdk_display_get_default();
  if (w == None || display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  // GDK also keeps wrappers of other clients' windows it has met (a requestor's), so its lookup
  // does not tell who made a window: an id made by our own connection carries our client base, as
  // GDK's client leader window does.
  GdkWindow* leader = gdk_display_get_default_group(display);
  if (leader == nullptr) return false;
  Display* d = GDK_DISPLAY_XDISPLAY(display);
  return x_client_of(d, w) == x_client_of(d, gdk_x11_window_get_xid(leader));
}

// Targets that describe a selection rather than carry its content.
constexpr std::array<std::string_view, 5> kBookkeepingTargets = {"TARGETS", "TIMESTAMP", "SAVE_TARGETS", "DELETE",
                                                                "_GTK_SELECTION"};

// The paste text while we own CLIPBOARD (and PRIMARY) with it: records the selection requests made
// for it, so that a paste thread can wait until the target's reads are over.
struct PasteOffer {
  PasteOffer(std::string t, std::uint64_t target, Selection w) : text(std::move(t)), target_client(target), watched(w) {}
  const std::string text;
  const std::uint64_t target_client;  // 0: unknown, every other client's request counts
  const Selection watched;            // the selection the paste chord pastes from
  std::uint64_t own_client = 0;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<PasteRead> reads;
  std::array<bool, 2> ours{false, false};  // false once that ownership ended (replaced by us or another client)
};

struct OfferHold {
  std::shared_ptr<PasteOffer> offer;
  Selection selection;
};

// What PRIMARY held before a paste took it: its owner's targets with their bytes.
struct SavedSelection {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> items;
};

std::optional<SavedSelection> read_selection(Selection s) {
  Display* d = x_display();
  GdkAtom atom = selection_atom(s);
  if (d == nullptr || XGetSelectionOwner(d, gdk_x11_atom_to_xatom(atom)) == None) return SavedSelection{};
  GtkClipboard* clipboard = clipboard_of(s);
  GdkAtom* targets = nullptr;
  gint count = 0;
  SavedSelection saved;
  if (!gtk_clipboard_wait_for_targets(clipboard, &targets, &count)) return saved;
  for (gint i = 0; i < count; ++i) {
    gchar* name = gdk_atom_name(targets[i]);
    if (name == nullptr) continue;
    const std::string n(name);
    g_free(name);
    if (std::find(kBookkeepingTargets.begin(), kBookkeepingTargets.end(), n) != kBookkeepingTargets.end() ||
        n == "MULTIPLE") {
      continue;
    }
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, targets[i]);
    if (data == nullptr) continue;
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    if (length > 0 && bytes != nullptr) saved.items.emplace_back(n, std::vector<std::uint8_t>(bytes, bytes + length));
    gtk_selection_data_free(data);
  }
  g_free(targets);
  return saved;
}

// Offers saved items on a selection again (GTK holds the copy until its clear callback).
void offer_saved(Selection s, SavedSelection saved) {
  GtkClipboard* clipboard = clipboard_of(s);
  if (saved.items.empty()) {
    gtk_clipboard_clear(clipboard);
    return;
  }
  std::vector<GtkTargetEntry> targets;
  for (std::size_t i = 0; i < saved.items.size(); ++i) {
    targets.push_back({const_cast<gchar*>(saved.items[i].first.c_str()), 0, static_cast<guint>(i)});
  }
  auto* held = new SavedSelection(std::move(saved));
  const gboolean ok = gtk_clipboard_set_with_data(
      clipboard, targets.data(), static_cast<guint>(targets.size()),
      [](GtkClipboard*, GtkSelectionData* selection, guint info, gpointer data) {
        const auto& items = static_cast<SavedSelection*>(data)->items;
        if (info >= items.size()) return;
        gtk_selection_data_set(selection, gtk_selection_data_get_target(selection), 8, items[info].second.data(),
                               static_cast<gint>(items[info].second.size()));
      },
      [](GtkClipboard*, gpointer data) { delete static_cast<SavedSelection*>(data); }, held);
  if (!ok) delete held;
}

class GtkClipboardWriter final : public Clipboard {
 public:
  explicit GtkClipboardWriter(App& app) : app_(app) {}
  ~GtkClipboardWriter() override {
    if (filter_installed_) gdk_window_remove_filter(nullptr, &GtkClipboardWriter::on_x_event, this);
  }

  Outcome write_text(const std::string& text) override {
    return run_on_main(app_, [&]() -> Outcome {
      GtkClipboard* clipboard = clipboard_of(kClipboard);
      if (!clipboard) return std::unexpected(std::string("no clipboard"));
      // Marks the text storable: a clipboard manager, if one runs, keeps it after we exit.
      gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
      return {};
    });
  }

  Outcome write_text_for_paste(const std::string& text, const PasteTarget& target) override {
    return run_on_main(app_, [&]() -> Outcome { return write_for_paste(text, target); });
  }

  PasteReads wait_for_paste_reads(std::chrono::steady_clock::time_point sent, std::chrono::milliseconds quiet,
                                  std::chrono::milliseconds deadline) override {
    auto offer = current_offer();
    if (!offer) return PasteReads::Lost;
    std::unique_lock lock(offer->mutex);
    while (true) {
      std::vector<PasteRead> since;
      for (const auto& r : offer->reads) {
        if (r.at >= sent) since.push_back(r);
      }
      const auto verdict = judge_paste_reads(since, sent, PasteClock::now(), quiet, deadline);
      switch (verdict.state) {
        case PasteReadsState::Settled: return PasteReads::Settled;
        case PasteReadsState::Unsettled: return PasteReads::Unsettled;
        case PasteReadsState::NotFetched: return PasteReads::NotFetched;
        case PasteReadsState::Waiting: break;
      }
      if (!offer->ours[offer->watched]) {
        const bool fetched = std::any_of(since.begin(), since.end(), [](const auto& r) { return r.from_target && r.data; });
        return fetched ? PasteReads::Unsettled : PasteReads::Lost;
      }
      offer->changed.wait_until(lock, verdict.until);
    }
  }

  void end_paste() override {
    run_on_main(app_, [this] {
      auto saved = std::exchange(saved_primary_, std::nullopt);
      auto offer = current_offer();
      if (!saved || !offer) return;
      bool still_ours = false;
      {
        std::lock_guard lock(offer->mutex);
        still_ours = offer->ours[kPrimary];
      }
      // A selection the user made meanwhile stays theirs.
      if (still_ours) offer_saved(kPrimary, std::move(*saved));
    });
  }

  bool holds_paste_text() override {
    auto offer = current_offer();
    if (!offer) return false;
    std::lock_guard lock(offer->mutex);
    return offer->ours[kClipboard];
  }

  void store_for_exit() override {
    run_on_main(app_, [this] { hand_to_manager(); });
  }

  void release_for_exit() override {
    run_on_main(app_, [this] { release_selections(); });
  }

 private:
  std::shared_ptr<PasteOffer> current_offer() {
    std::lock_guard lock(offer_mutex_);
    return offer_;
  }

  // Main thread.
  void install_filter() {
    if (filter_installed_) return;
    // Every X event passes this filter before GDK translates it: the selection requests show their
    // requestor window here, which GTK's get callback hides.
    gdk_window_add_filter(nullptr, &GtkClipboardWriter::on_x_event, this);
    filter_installed_ = true;
  }

  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    const auto* event = static_cast<const XEvent*>(xevent);
    if (event->type == SelectionRequest) static_cast<GtkClipboardWriter*>(data)->note_request(event->xselectionrequest);
    return GDK_FILTER_CONTINUE;
  }

  // Main thread: one request for a selection that may hold the paste text.
  void note_request(const XSelectionRequestEvent& request) {
    Selection s;
    if (request.selection == gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD)) {
      s = kClipboard;
    } else if (request.selection == gdk_x11_atom_to_xatom(GDK_SELECTION_PRIMARY)) {
      s = kPrimary;
    } else {
      return;
    }
    auto offer = current_offer();
    if (!offer) return;
    Display* d = x_display();
    if (d == nullptr) return;
    // GDK keeps the names of the atoms it met: no round trip to the server here.
    gchar* name = gdk_atom_name(gdk_x11_xatom_to_atom_for_display(gdk_display_get_default(), request.target));
    const std::string target = name != nullptr ? name : "";
    g_free(name);
    const std::uint64_t client = x_client_of(d, request.requestor);
    std::lock_guard lock(offer->mutex);
    if (!offer->ours[s]) return;
    PasteRead read;
    read.at = PasteClock::now();
    read.from_target = offer->target_client != 0 ? client == offer->target_client : client != offer->own_client;
    read.data = std::find(kBookkeepingTargets.begin(), kBookkeepingTargets.end(), target) == kBookkeepingTargets.end();
    offer->reads.push_back(read);
    offer->changed.notify_all();
  }

  // Main thread.
  Outcome write_for_paste(const std::string& text, const PasteTarget& target) {
    Display* d = x_display();
    GtkClipboard* clipboard = clipboard_of(kClipboard);
    if (!clipboard || d == nullptr) return std::unexpected(std::string("no clipboard"));
    install_filter();
    if (target.primary_too && !saved_primary_) {
      // What PRIMARY holds now goes back once the paste is over.
      saved_primary_ = read_selection(kPrimary);
    }
    auto offer = std::make_shared<PasteOffer>(text, target.window != 0 ? x_client_of(d, target.window) : 0,
                                              target.primary_too ? kPrimary : kClipboard);
    // The same text targets as gtk_clipboard_set_text, without its storable mark: the ownership's
    // own state stays unstorable until it is replaced.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    const auto own = [&](Selection s) {
      auto* hold = new OfferHold{offer, s};
      const gboolean ok = gtk_clipboard_set_with_data(
          clipboard_of(s), targets, static_cast<guint>(count),
          [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
            const auto& o = *static_cast<OfferHold*>(data)->offer;
            gtk_selection_data_set_text(selection, o.text.c_str(), static_cast<gint>(o.text.size()));
          },
          [](GtkClipboard*, gpointer data) {
            auto* held = static_cast<OfferHold*>(data);
            {
              std::lock_guard lock(held->offer->mutex);
              held->offer->ours[held->selection] = false;
              held->offer->changed.notify_all();
            }
            delete held;
          },
          hold);
      if (!ok) {
        delete hold;
        return false;
      }
      std::lock_guard lock(offer->mutex);
      offer->ours[s] = true;
      return true;
    };
    const bool ok = own(kClipboard);
    if (ok && target.primary_too) (void)own(kPrimary);
    gtk_target_table_free(targets, count);
    gtk_target_list_unref(list);
    if (!ok) return std::unexpected(std::string("the clipboard refused the text"));
    {
      std::lock_guard lock(offer->mutex);
      offer->own_client = x_client_of(d, XGetSelectionOwner(d, gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD)));
    }
    std::lock_guard lock(offer_mutex_);
    offer_ = std::move(offer);
    return {};
  }

  // Main thread. The freedesktop clipboard-manager hand-off (SAVE_TARGETS), bounded by us rather
  // than by GTK's own ten-second store.
  void hand_to_manager() {
    Display* d = x_display();
    GdkDisplay* display = gdk_display_get_default();
    if (d == nullptr) return;
    const ::Window owner = XGetSelectionOwner(d, gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD));
    // Only content that is ours and storable: never paste text, never another client's.
    if (!is_own_window(owner) || holds_paste_text()) return;
    if (XGetSelectionOwner(d, XInternAtom(d, "CLIPBOARD_MANAGER", False)) == None) return;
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
    const auto started = std::chrono::steady_clock::now();
    // The manager is told which targets to keep, as GTK's own store does.
    std::vector<GdkAtom> keep;
    GdkAtom* offered = nullptr;
    gint count = 0;
    if (gtk_clipboard_wait_for_targets(clipboard_of(kClipboard), &offered, &count)) {
      for (gint i = 0; i < count; ++i) {
        gchar* name = gdk_atom_name(offered[i]);
        const std::string n = name != nullptr ? name : "";
        g_free(name);
        if (std::find(kBookkeepingTargets.begin(), kBookkeepingTargets.end(), n) == kBookkeepingTargets.end() &&
            n != "MULTIPLE") {
          keep.push_back(offered[i]);
        }
      }
      g_free(offered);
    }
    if (keep.empty()) return;  // nothing worth keeping
    gdk_display_store_clipboard(display, gtk_widget_get_window(requestor_), GDK_CURRENT_TIME, keep.data(),
                                static_cast<gint>(keep.size()));
    bool timed_out = false;
    const guint timer = g_timeout_add(static_cast<guint>(STORE_FOR_EXIT_LIMIT.count()),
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

  // Main thread: answers what the server has queued for us by now, for a short while at most.
  static void serve_queued(Display* d) {
    XSync(d, False);
    const auto until = std::chrono::steady_clock::now() + RELEASE_SERVE_LIMIT;
    while (std::chrono::steady_clock::now() < until && (XPending(d) > 0 || g_main_context_pending(nullptr))) {
      g_main_context_iteration(nullptr, FALSE);
    }
  }

  // Main thread: the time this process took the selection, as its TIMESTAMP target tells, while it
  // still owns it.
  static std::optional<Time> ownership_time(Display* d, Selection s) {
    if (!is_own_window(XGetSelectionOwner(d, gdk_x11_atom_to_xatom(selection_atom(s))))) return std::nullopt;
    GtkSelectionData* data =
        gtk_clipboard_wait_for_contents(clipboard_of(s), gdk_atom_intern_static_string("TIMESTAMP"));
    if (data == nullptr) return std::nullopt;
    std::optional<Time> taken;
    // Format-32 data arrives as longs.
    if (gtk_selection_data_get_format(data) == 32 &&
        gtk_selection_data_get_length(data) >= static_cast<gint>(sizeof(long))) {
      long value = 0;
      std::memcpy(&value, gtk_selection_data_get_data(data), sizeof value);
      taken = static_cast<Time>(value);
    }
    gtk_selection_data_free(data);
    return taken;
  }

  // Main thread.
  void release_selections() {
    Display* d = x_display();
    if (d == nullptr) return;
    // The requests that came before are answered from what we still hold.
    serve_queued(d);
    // Given up with the time we took it: a client that has taken it since (a clipboard manager
    // after the hand-off) keeps it, however close the two come.
    for (const Selection s : {kClipboard, kPrimary}) {
      if (const auto taken = ownership_time(d, s)) {
        XSetSelectionOwner(d, gdk_x11_atom_to_xatom(selection_atom(s)), None, *taken);
      }
    }
    // Once the server has done it, a client asking gets "no owner" from the server itself; what
    // came in meanwhile is refused.
    serve_queued(d);
    XSync(d, False);
    XCloseDisplay(d);
  }

  App& app_;
  std::mutex offer_mutex_;
  std::shared_ptr<PasteOffer> offer_;  // the last paste text written; its `ours` tells whether it still is
  std::optional<SavedSelection> saved_primary_;  // main thread: PRIMARY before the paste that took it
  bool filter_installed_ = false;                // main thread
  GtkWidget* requestor_ = nullptr;               // main thread: receives the manager's answer
  bool stored_ = false;                          // main thread
};

class GioOpener final : public Opener {
 public:
  explicit GioOpener(App& app) : app_(app) {}
  Outcome open_url(const std::string& url) override {
    if (!opener_allows(url)) {
      base::logger(base::kTargetLib)->warn("Opener refused an address that is not http, https or about: {}", url);
      return std::unexpected(fmt::format("Not allowed to open {}", url));
    }
    return run_on_main(app_, [&]() -> Outcome {
      GError* error = nullptr;
      // The default handler of the scheme is launched directly; no shell sees the address.
      if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected(fmt::format("Failed to open {}: {}", url, message));
      }
      return {};
    });
  }

 private:
  App& app_;
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(App& app) { return std::make_unique<GtkClipboardWriter>(app); }
std::unique_ptr<Opener> make_gtk_opener(App& app) { return std::make_unique<GioOpener>(app); }

}  // namespace velloquent::shell::gtk
