#include "platform/linux/pasteboard_gtk.h"

#include "platform/linux/selection_wait_gtk.h"

#include <gtk/gtk.h>

#include <array>
#include <string_view>
#include <utility>

namespace velloquent::platform::x11 {

namespace {

// Targets that describe the selection rather than carry its content.
constexpr std::array<std::string_view, 4> kBookkeepingTargets = {"TARGETS", "TIMESTAMP", "MULTIPLE", "SAVE_TARGETS"};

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

class GtkPasteboard final : public Pasteboard {
 public:
  // Each read is bounded (selection_wait_gtk.h): an owner that never answers gives nothing.
  std::vector<std::string> types() override {
    std::vector<std::string> out;
    const auto names = read_target_names(clipboard());
    if (!names) {
      return out;
    }
    for (const auto& n : *names) {
      bool bookkeeping = false;
      for (const auto& b : kBookkeepingTargets) {
        bookkeeping = bookkeeping || n == b;
      }
      if (!bookkeeping) {
        out.push_back(n);
      }
    }
    return out;
  }

  std::optional<std::vector<std::uint8_t>> data_for_type(const std::string& type) override {
    auto data = read_target(clipboard(), type);
    if (!data) {
      return std::nullopt;
    }
    return std::move(data->bytes);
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
  static GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

  bool take_ownership() {
    std::vector<GtkTargetEntry> targets;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
      targets.push_back({const_cast<gchar*>(pending_[i].first.c_str()), 0, static_cast<guint>(i)});
    }
    // GTK wants a target array even when it is empty.
    GtkTargetEntry none{const_cast<gchar*>("TIMESTAMP"), 0, 0};
    auto offer = std::make_unique<Offer>(Offer{pending_});
    const gboolean ok = gtk_clipboard_set_with_data(clipboard(), targets.empty() ? &none : targets.data(),
                                                    static_cast<guint>(targets.size()), offer_get, offer_clear,
                                                    offer.get());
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
