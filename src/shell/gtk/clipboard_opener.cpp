// The clipboard (text write) and opener plug-ins on GTK and GIO.
#include <fmt/format.h>

#include "base/log.h"
#include "shell/gtk/gtk_internal.h"
#include "shell/opener_policy.h"

namespace velloquent::shell::gtk {

namespace {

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

 private:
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
      auto* owned = new std::string(text);
      const gboolean ok = gtk_clipboard_set_with_data(
          clipboard, targets, static_cast<guint>(count),
          [](GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
            const auto* t = static_cast<const std::string*>(data);
            gtk_selection_data_set_text(selection, t->c_str(), static_cast<gint>(t->size()));
          },
          [](GtkClipboard*, gpointer data) { delete static_cast<std::string*>(data); }, owned);
      if (!ok) delete owned;
      gtk_target_table_free(targets, count);
      gtk_target_list_unref(list);
      if (!ok) return std::unexpected(std::string("the clipboard refused the text"));
      return {};
    });
  }

  App& app_;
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
