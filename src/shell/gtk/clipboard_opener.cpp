// The clipboard (text write) and opener plug-ins on GTK and GIO.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/log.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/opener_policy.h"

namespace velloquent::shell::gtk {

namespace {

// The paste text while we own the clipboard with it: counts the applications' data requests, so that
// a paste thread can wait until the text it pasted has been fetched.
struct PasteOffer {
  explicit PasteOffer(std::string t) : text(std::move(t)) {}
  const std::string text;
  std::mutex mutex;
  std::condition_variable changed;
  std::uint64_t fetches = 0;
  bool ours = true;  // false once the ownership ended (replaced by us or by another client)
};

// How often a wait for a fetch asks its stop condition.
constexpr auto kStopCheckInterval = std::chrono::milliseconds(10);

class GtkClipboardWriter final : public Clipboard {
 public:
  explicit GtkClipboardWriter(App& app) : app_(app) {}
  Outcome write_text(const std::string& text) override { return write(text, true); }
  Outcome write_text_for_paste(const std::string& text) override { return write(text, false); }

  void store_for_exit() override {
    run_on_main(app_, [] {
      // Does nothing unless we own the clipboard with storable content and a manager runs; otherwise
      // it waits (serving the main context) until the manager has fetched every target.
      if (GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)) gtk_clipboard_store(clipboard);
    });
  }

  std::uint64_t paste_fetches() override {
    auto offer = current_offer();
    if (!offer) return 0;
    std::lock_guard lock(offer->mutex);
    return offer->ours ? offer->fetches : 0;
  }

  bool wait_for_paste_fetch(std::uint64_t seen, std::chrono::milliseconds deadline,
                            const std::function<bool()>& stop) override {
    auto offer = current_offer();
    if (!offer) return false;
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::unique_lock lock(offer->mutex);
    while (true) {
      if (offer->fetches > seen) return true;
      if (!offer->ours || (stop && stop())) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      offer->changed.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, kStopCheckInterval));
    }
  }

 private:
  std::shared_ptr<PasteOffer> current_offer() {
    std::lock_guard lock(offer_mutex_);
    return offer_;
  }

  Outcome write(const std::string& text, bool storable) {
    return run_on_main(app_, [&]() -> Outcome {
      GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
      if (!clipboard) return std::unexpected(std::string("no clipboard"));
      if (storable) {
        // Marks the text storable: a clipboard manager, if one runs, keeps it after we exit.
        gtk_clipboard_set_text(clipboard, text.c_str(), static_cast<gint>(text.size()));
        return {};
      }
      // The same text targets, without the storable mark that gtk_clipboard_set_text adds: the
      // ownership's own state stays unstorable until it is replaced.
      GtkTargetList* list = gtk_target_list_new(nullptr, 0);
      gtk_target_list_add_text_targets(list, 0);
      gint count = 0;
      GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
      auto offer = std::make_shared<PasteOffer>(text);
      auto* owned = new std::shared_ptr<PasteOffer>(offer);
      // Only text targets are offered (GTK answers TARGETS and the like itself), so every call of
      // the get function is an application fetching the text.
      const gboolean ok = gtk_clipboard_set_with_data(
          clipboard, targets, static_cast<guint>(count),
          [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
            auto& o = **static_cast<std::shared_ptr<PasteOffer>*>(data);
            gtk_selection_data_set_text(selection, o.text.c_str(), static_cast<gint>(o.text.size()));
            std::lock_guard lock(o.mutex);
            ++o.fetches;
            o.changed.notify_all();
          },
          [](GtkClipboard*, gpointer data) {
            auto* held = static_cast<std::shared_ptr<PasteOffer>*>(data);
            {
              std::lock_guard lock((*held)->mutex);
              (*held)->ours = false;
              (*held)->changed.notify_all();
            }
            delete held;
          },
          owned);
      if (!ok) delete owned;
      gtk_target_table_free(targets, count);
      gtk_target_list_unref(list);
      if (!ok) return std::unexpected(std::string("the clipboard refused the text"));
      std::lock_guard lock(offer_mutex_);
      offer_ = std::move(offer);
      return {};
    });
  }

  App& app_;
  std::mutex offer_mutex_;
  std::shared_ptr<PasteOffer> offer_;  // the last paste text written; its `ours` tells whether it still is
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
