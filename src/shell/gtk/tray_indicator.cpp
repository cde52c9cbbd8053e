// The tray on Ayatana AppIndicator (a StatusNotifierItem with its menu exported over D-Bus; the
// library falls back to a legacy tray icon where no StatusNotifier watcher runs). The indicator takes
// its image from a file, so each image is written to the user's runtime folder.
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <utility>

#include "base/log.h"
#include "shell/gtk/gtk_internal.h"

namespace velloquent::shell::gtk {

namespace {

// Named with the process id so that two running instances never share an image folder; for
// example, pid 4321 gives velloquent-4321 under the runtime folder.
std::filesystem::path icon_dir() {
  return std::filesystem::path(g_get_user_runtime_dir()) / fmt::format("velloquent-{}", ::getpid());
}

// One per menu item, owned by its widget's object data and freed with the widget; activate_handler
// stays 0 for submenu headers.
struct ItemBinding {
  App* app;
  GtkWidget* widget;
  gulong activate_handler = 0;
  std::function<void(const std::string&)> on_menu_event;
  std::string id;
};

// Forwards the entry's id to the configured menu callback, when one is set.
void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  if (binding->on_menu_event) binding->on_menu_event(binding->id);
}

class IndicatorTray final : public TrayIcon {
 public:
  // Members are initialized in declaration order, and id_ comes before config_, so config.id is
  // copied before config is moved.
  IndicatorTray(App& app, TrayConfig config) : app_(app), id_(config.id), config_(std::move(config)) {}
  ~IndicatorTray() override {
    std::error_code ec;
    // Removes the folder together with the last image written; failures are ignored through ec.
    std::filesystem::remove_all(icon_dir(), ec);
    // Bindings are freed with their widgets.
  }

  Outcome build() {
    menu_ = gtk_menu_new();
    for (const auto& entry : config_.menu) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), make_item(entry));
    }
    gtk_widget_show_all(menu_);
    auto path = write_icon(config_.icon_png);
    if (!path) return std::unexpected(path.error());
    // The indicator takes the image by file path, so the file must exist before this call.
    indicator_ = app_indicator_new(id_.c_str(), path->c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    if (!indicator_) return std::unexpected(std::string("failed to create the tray indicator"));
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  const std::string& id() const override { return id_; }

  Outcome set_icon(const std::vector<unsigned char>& png) override {
    // Both the file write and the indicator update run inside the lambda given to run_on_main, and
    // its Outcome is what set_icon returns.
    return run_on_main(app_, [&]() -> Outcome {
      auto path = write_icon(png);
      if (!path) return std::unexpected(path.error());
      app_indicator_set_icon_full(indicator_, path->c_str(), "Velloquent");
      return {};
    });
  }

  // Indicator images are always shown in their own colours.
  Outcome set_icon_as_template(bool) override { return {}; }

 private:
  // Builds the widget for one entry, recursing into submenus, and gives each widget a binding and
  // a change observer.
  GtkWidget* make_item(const std::shared_ptr<MenuEntry>& entry) {
    GtkWidget* widget = nullptr;
    switch (entry->kind()) {
      case MenuEntry::Kind::Item:
        widget = gtk_menu_item_new_with_label(entry->text().c_str());
        break;
      case MenuEntry::Kind::Check:
        widget = gtk_check_menu_item_new_with_label(entry->text().c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), entry->checked());
        break;
      case MenuEntry::Kind::Submenu: {
        widget = gtk_menu_item_new_with_label(entry->text().c_str());
        GtkWidget* sub = gtk_menu_new();
        for (const auto& child : entry->children()) gtk_menu_shell_append(GTK_MENU_SHELL(sub), make_item(child));
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), sub);
        break;
      }
    }
    // The binding copies the callback and the id, so a click needs nothing from the entry itself.
    auto* binding = new ItemBinding{&app_, widget, 0, config_.on_menu_event, entry->id()};
    g_object_set_data_full(G_OBJECT(widget), "velloquent-binding", binding,
                           [](gpointer p) { delete static_cast<ItemBinding*>(p); });
    // Submenu headers only open their child menu, so they get no activate handler.
    if (entry->kind() != MenuEntry::Kind::Submenu) {
      binding->activate_handler = g_signal_connect(widget, "activate", G_CALLBACK(on_item_activate), binding);
    }
    // The handle's changes reach the widget on the main thread; the widget is kept alive until then.
    g_object_ref(widget);
    App* app = &app_;
    // The observer reads the text and check state on the caller's thread and posts copies, so the
    // main thread never touches the entry.
    entry->set_observer([app, widget](const MenuEntry& changed) {
      std::string text = changed.text();
      const bool checked = changed.checked();
      const bool is_check = changed.kind() == MenuEntry::Kind::Check;
      app->post_to_main([widget, text = std::move(text), checked, is_check] {
        gtk_menu_item_set_label(GTK_MENU_ITEM(widget), text.c_str());
        if (is_check) {
          // The binding is looked up from the widget to reach its activate handler id.
          auto* bound = static_cast<ItemBinding*>(g_object_get_data(G_OBJECT(widget), "velloquent-binding"));
          // Setting the mark emits "activate"; that must not look like a click.
          if (bound) g_signal_handler_block(widget, bound->activate_handler);
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), checked);
          if (bound) g_signal_handler_unblock(widget, bound->activate_handler);
        }
      });
    });
    return widget;
  }

  std::expected<std::string, std::string> write_icon(const std::vector<unsigned char>& png) {
    // An empty image is refused before anything touches the disk.
    if (png.empty()) return std::unexpected(std::string("tray icon image is empty"));
    std::error_code ec;
    const auto dir = icon_dir();
    // Errors here are ignored; a folder that could not be made then shows up as a failed write
    // below.
    std::filesystem::create_directories(dir, ec);
    // A new name for each image: hosts cache images by name.
    const auto path = dir / fmt::format("tray-{}.png", ++serial_);
    {
      // trunc empties any file that already has this name before the new bytes go in.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
      // A failed open or write leaves the stream in a failed state, which flush reports.
      if (!out.flush()) return std::unexpected(fmt::format("failed to write {}", path.string()));
    }
    // The previous image is removed only after the new one is written, so the indicator never
    // points at a missing file; for example, writing tray-3.png removes tray-2.png.
    if (serial_ > 1) std::filesystem::remove(dir / fmt::format("tray-{}.png", serial_ - 1), ec);
    return path.string();
  }

  App& app_;
  const std::string id_;
  TrayConfig config_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  // Counts the images written so far; the first image is tray-1.png.
  int serial_ = 0;
};

}  // namespace

// A tray is returned only after build succeeded; on failure the message is returned, the tray is
// destroyed and its destructor removes the image folder.
std::expected<std::shared_ptr<TrayIcon>, std::string> make_indicator_tray(App& app, TrayConfig config) {
  auto tray = std::make_shared<IndicatorTray>(app, std::move(config));
  if (auto built = tray->build(); !built) return std::unexpected(built.error());
  return tray;
}

}  // namespace velloquent::shell::gtk
