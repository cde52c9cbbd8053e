// The commands that change the settings and what hangs on them: the shortcuts, the native key, the
// interface language with the tray's labels, and the overlay position.
#include <nlohmann/json.hpp>

#include <atomic>

#include "base/log.h"
#include "commands/bodies.h"
#include "commands/services.h"
#include "hotkey/hotkey.h"
#include "tray/tray.h"
#include "tray/tray_menu.h"

namespace velloquent::commands {

namespace {

auto log() { return base::logger(base::kTargetCommands); }

// With no services in managed state a static empty bundle answers, so each of its functions is
// empty and every caller tests it before calling.
const CommandServices& services_of(shell::App& app) {
  static const CommandServices kNone;
  const auto services = app.state().get<CommandServices>();
  return services ? *services : kNone;
}

// A shortcut text that parses is unregistered; a parse or unregister error is dropped.
void unregister_text(shell::App& app, const std::string& text) {
  auto& shortcuts = app.global_shortcuts();
  if (auto parsed = shortcuts.parse(text)) (void)shortcuts.unregister(*parsed);
}

// Whether the shortcuts are paused for a capture that has not resumed them yet.
std::atomic<bool> capture_pause_held{false};

// Limits a fraction to 0..1: -0.2 gives 0, 1.3 gives 1, 0.4 stays 0.4.
double clamp_unit(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

}  // namespace

void save_settings(shell::App& app, const settings::AppSettings& next) {
  // Read before the file is written, so each comparison below is against the values from before
  // this save.
  const auto previous = settings::get_settings();
  settings::save_settings_file(next);
  const auto& services = services_of(app);
  // Each shortcut is touched only when its own text changed and its service is bound; the native
  // key changes only when ptt_key did.
  if (next.shortcut != previous.shortcut && services.re_register_shortcut) {
    services.re_register_shortcut(app, previous.shortcut, next);
  }
  if (next.ptt_key != previous.ptt_key) hotkey::set_ptt_key(next.ptt_key);
  if (next.web_shortcut != previous.web_shortcut && services.re_register_web_window_shortcut) {
    services.re_register_web_window_shortcut(app, previous.web_shortcut, next);
  }
}

void pause_shortcut(shell::App& app) {
  // The hold is marked before the shortcuts go, so a new page loading during the capture finds it
  // and resumes them.
  capture_pause_held.exchange(true);
  hotkey::NATIVE_HOTKEY_PAUSED.exchange(true);
  const auto current = settings::get_settings();
  // Both texts come from the current settings, the ones registered last; a text that does not
  // parse is left alone.
  unregister_text(app, current.shortcut);
  unregister_text(app, current.web_shortcut);
  log()->info("Shortcuts paused for capture");
}

void resume_shortcut(shell::App& app) {
  capture_pause_held.exchange(false);
  const auto current = settings::get_settings();
  // The native key stays paused whenever a recording shortcut text is set and becomes active only
  // when that text is empty.
  const bool paused = !current.shortcut.empty();
  hotkey::NATIVE_HOTKEY_PAUSED.exchange(paused);
  const auto& services = services_of(app);
  if (services.register_shortcut) services.register_shortcut(app, current);
  if (services.register_web_window_shortcut) services.register_web_window_shortcut(app, current);
  log()->info("Shortcuts resumed (native hotkey {})", paused ? "paused" : "active");
}

void resume_shortcut_for_new_page(shell::App& app) {
  // Resumes only when a capture paused the shortcuts and never resumed them; otherwise a new page
  // changes nothing.
  if (capture_pause_held.load()) resume_shortcut(app);
}

std::vector<settings::AiServiceConfig> get_ai_services() { return settings::get_settings().ai_services; }

std::string get_ui_language() { return settings::get_settings().ui_language; }

void set_ui_language(shell::App& app, const std::string& language) {
  auto current = settings::get_settings();
  current.ui_language = language;
  settings::save_settings_file(current);
  // The tray labels change only when the tray menu state is managed; the event is sent either way.
  if (const auto tray_state = app.state().get<tray::TrayMenuState>()) tray::apply_ui_language(*tray_state, language);
  nlohmann::json payload = language;
  // The language goes out as a JSON string; invalid UTF-8 is replaced instead of throwing.
  app.emit("ui-language-changed", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void save_overlay_position(shell::App& app, double x, double y) {
  const auto& services = services_of(app);
  const ScreenRect screen = services.cursor_screen_bounds ? services.cursor_screen_bounds(app) : ScreenRect{};
  // The point becomes a fraction of the screen under the pointer: x 2400 on a screen at x 1440
  // with width 1920 gives (2400 - 1440) / 1920 = 0.5.
  const double rx = clamp_unit((x - screen.x) / screen.width);
  const double ry = clamp_unit((y - screen.y) / screen.height);
  auto current = settings::get_settings();
  current.overlay_rx = rx;
  current.overlay_ry = ry;
  settings::save_settings_file(current);
}

void update_tray_icon_cmd(shell::App& app) { tray::update_tray_icon(app); }

}  // namespace velloquent::commands
