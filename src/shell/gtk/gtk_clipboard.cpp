// The clipboard plug-in on GTK: the selection owner of this process. Text the user copies is offered
// storable; paste text is offered (on CLIPBOARD, and on PRIMARY when the chord pastes that) with its
// reads watched (paste_read_watch), PRIMARY's content given back when the paste ends, the owner
// changes counted, and at exit the hand-off and the release (exit_handoff).
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "shell/clipboard_handback.h"
#include "shell/gtk/exit_handoff.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/gtk/paste_read_watch.h"
#include "shell/gtk/selection_gtk.h"
#include "shell/gtk/selection_wait_gtk.h"
#include "shell/gtk/x11_client_id.h"

namespace velloquent::shell::gtk {

namespace {

struct OfferHold {
  std::shared_ptr<PasteOffer> offer;
  Selection selection;
};

class GtkClipboardWriter final : public Clipboard {
 public:
  explicit GtkClipboardWriter(App& app) : app_(app) {}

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
    auto offer = watch_.current();
    if (!offer) return PasteReads::Lost;
    return PasteReadWatch::wait(*offer, sent, quiet, deadline);
  }

  void end_paste() override {
    run_on_main(app_, [this] {
      auto saved = std::exchange(saved_primary_, std::nullopt);
      auto offer = watch_.current();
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
    auto offer = watch_.current();
    if (!offer) return false;
    std::lock_guard lock(offer->mutex);
    return offer->ours[kClipboard];
  }

  std::uint64_t change_count() override {
    return run_on_main(app_, [this] { return count_owner_changes(); });
  }

  bool taken_from_paste() override {
    return run_on_main(app_,
                       [this] { return judge_after_paste(after_paste(), pasted_text()) == AfterPaste::LeaveAlone; });
  }

  void store_for_exit() override {
    run_on_main(app_, [this] { handoff_.hand_to_manager(holds_paste_text()); });
  }

  void release_for_exit() override {
    run_on_main(app_, [] { release_selections(); });
  }

 private:
  // Main thread. The owner changes of CLIPBOARD seen so far (XFixes through GTK's owner-change),
  // counted from the first call; a change the server has made but whose event is still queued
  // counts already.
  std::uint64_t count_owner_changes() {
    Display* d = x_display();
    if (d == nullptr) return 0;
    const auto owner = [d] { return XGetSelectionOwner(d, gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD)); };
    if (!counting_) {
      counting_ = true;
      last_owner_ = owner();
      gdk_display_request_selection_notification(gdk_display_get_default(), GDK_SELECTION_CLIPBOARD);
      g_signal_connect(
          clipboard_of(kClipboard), "owner-change", G_CALLBACK(+[](GtkClipboard*, GdkEvent*, gpointer data) {
            auto* self = static_cast<GtkClipboardWriter*>(data);
            ++self->owner_changes_;
            if (Display* display = x_display()) {
              self->last_owner_ = XGetSelectionOwner(display, gdk_x11_atom_to_xatom(GDK_SELECTION_CLIPBOARD));
            }
          }),
          this);
    }
    return owner_changes_ + (owner() != last_owner_ ? 1 : 0);
  }

  std::string pasted_text() {
    auto offer = watch_.current();
    return offer ? offer->text : std::string();
  }

  // Main thread: the clipboard as the last paste leaves it.
  ClipboardAfterPaste after_paste() {
    ClipboardAfterPaste seen;
    auto offer = watch_.current();
    if (!offer) return seen;
    {
      std::lock_guard lock(offer->mutex);
      seen.paste_text_still_ours = offer->ours[kClipboard];
    }
    if (seen.paste_text_still_ours) return seen;
    seen.owner = owner_of(kClipboard);
    if (seen.owner != SelectionOwner::Other) return seen;
    GtkClipboard* clipboard = clipboard_of(kClipboard);
    const ReadBound bound;
    seen.targets = read_target_names(clipboard, bound);
    if (!seen.targets) return seen;
    for (const char* text_target : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
      if (std::find(seen.targets->begin(), seen.targets->end(), text_target) == seen.targets->end()) continue;
      if (auto data = read_target(clipboard, text_target, bound)) {
        seen.text = std::string(data->bytes.begin(), data->bytes.end());
        break;
      }
    }
    return seen;
  }

  // Main thread.
  Outcome write_for_paste(const std::string& text, const PasteTarget& target) {
    Display* d = x_display();
    GtkClipboard* clipboard = clipboard_of(kClipboard);
    if (!clipboard || d == nullptr) return std::unexpected(std::string("no clipboard"));
    watch_.install();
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
    watch_.watch(std::move(offer));
    return {};
  }

  App& app_;
  PasteReadWatch watch_;                         // the last paste text written; its `ours` tells whether it still is
  std::optional<SavedSelection> saved_primary_;  // main thread: PRIMARY before the paste that took it
  ManagerHandoff handoff_;                       // main thread
  bool counting_ = false;                        // main thread
  std::uint64_t owner_changes_ = 0;              // main thread
  ::Window last_owner_ = None;                   // main thread
};

}  // namespace

std::unique_ptr<Clipboard> make_gtk_clipboard(App& app) { return std::make_unique<GtkClipboardWriter>(app); }

}  // namespace velloquent::shell::gtk
