/*
 * Builds the tray from the current settings and routes its menu events. build_tray creates one
 * TrayMenuState and shares it between the app's managed state and the event callback, so the item
 * handles outlive the call. handle_tray_menu_event opens the main window on a view, saves a
 * changed language and updates the menu and frontend, or exits. update_tray_icon finds the built
 * tray again by its id.
 */
#include "tray/tray.h"

#include <nlohmann/json.hpp>

#include "base/log.h"
#include "settings/settings.h"
#include "tray/tray_icon.h"

namespace velloquent::tray {

namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kLangPrefix = "lang:";
constexpr std::string_view kUiLangPrefix = "ui-lang:";

// Produces a quoted, escaped JSON string as the event payload: history becomes "\"history\"".
std::string json_string(std::string_view text) { return nlohmann::json(std::string(text)).dump(); }

void open_main_on(shell::App& app, const std::string& view) {
  auto window = app.get_window(kMainWindow);
  // Without a main window nothing is shown and no event is emitted.
  if (!window) return;
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
  app.emit("tray-menu", json_string(view));
}

}  // namespace

std::expected<void, std::string> build_tray(shell::App& app) {
  const std::string ui_language = settings::get_settings().ui_language;
  const std::string language = settings::get_settings().language;
  auto state = std::make_shared<TrayMenuState>(make_tray_menu(ui_language, language));
  app.state().manage(state);

  shell::TrayConfig config;
  config.id = std::string(kTrayId);
  config.icon_png = tray_icon_png();
  config.menu = tray_menu_entries(*state);
  config.show_menu_on_left_click = true;
  // The callback stores the app's address, so it is valid only while the app lives.
  shell::App* handle = &app;
  // The captured shared_ptr keeps the menu handles alive for every later event.
  config.on_menu_event = [handle, state](const std::string& id) { handle_tray_menu_event(*handle, *state, id); };
  auto tray = app.build_tray(std::move(config));
  // On success the tray handle is not kept; update_tray_icon looks it up again by kTrayId.
  if (!tray) return std::unexpected(tray.error());
  return {};
}

void handle_tray_menu_event(shell::App& app, const TrayMenuState& state, const std::string& id) {
  if (id == "history" || id == "settings" || id == "about") {
    open_main_on(app, id);
    return;
  }
  if (id.starts_with(kLangPrefix)) {
    // "lang:zh-cn" gives "zh-cn". The setting is saved first, then the check mark moves and the
    // frontend is told the code.
    const std::string code = id.substr(kLangPrefix.size());
    auto current = settings::get_settings();
    current.language = code;
    settings::save_settings_file(current);
    check_asr_language(state, code);
    app.emit("language-changed", json_string(code));
    return;
  }
  if (id.starts_with(kUiLangPrefix)) {
    const std::string code = id.substr(kUiLangPrefix.size());
    auto current = settings::get_settings();
    current.ui_language = code;
    settings::save_settings_file(current);
    // Relabels every entry, including the recognition-language items, into the new interface
    // language.
    apply_ui_language(state, code);
    app.emit("ui-language-changed", json_string(code));
    return;
  }
  // Any other id is ignored.
  if (id == "quit") {
    app.exit(0);
  }
}

void update_tray_icon(shell::App& app) {
  auto tray = app.tray_by_id(kTrayId);
  if (!tray) {
    base::logger(base::kTargetLib)->warn("update_tray_icon: tray 'main' not found");
    return;
  }
  if (auto set = tray->set_icon(tray_icon_png()); !set) {
    base::logger(base::kTargetLib)->error("Tray set_icon failed: {}", set.error());
  }
  (void)tray->set_icon_as_template(false);
}

}  // namespace velloquent::tray
