#include "app/setup_app.h"

#include <fmt/format.h>

#include "app/main_window.h"
#include "base/data_dir.h"
#include "base/log.h"
#include "history/history.h"
#include "settings/settings.h"
#include "tray/tray.h"

namespace velloquent::app {

std::expected<void, std::string> setup_app(shell::App& app) {
  // 1. The history store; without it the application cannot start.
  auto history = history::HistoryManager::open(base::data_dir());
  if (!history) {
    return std::unexpected(fmt::format("Failed to init history DB: {}", history.error()));
  }
  app.state().manage(*history);

  // 2. Audio recorder, created idle: placed by the recorder's own change.
  // 3. Keyboard simulation state when already trusted for accessibility: added with the paste module.
  // 4. Empty web-window state: added with the web-address commands.

  // 5. No taskbar entry: the application lives in the tray.
  app.set_accessory_policy();

  // 6. The main window, hidden.
  if (auto window = app.build_window(main_window_config()); !window) {
    return std::unexpected(window.error());
  }

  // 7. Accessibility check (show the main window and warn when untrusted): added with the platform
  //    layer's trust query.
  // 8. The tray, from the current settings.
  if (auto tray = tray::build_tray(app); !tray) {
    return std::unexpected(tray.error());
  }

  // 9-10. Push-to-talk key and its callbacks: added with the key monitor.
  // 11. Recording and web-address shortcuts: added with the shortcut handlers.
  // 12. Updater background task: added with the updater.

  // 13. The start line carries the recording shortcut (empty when none is set).
  const std::string shortcut = settings::get_settings().shortcut;
  base::logger(base::kTargetLib)->info("Velloquent started. Shortcut: {}", shortcut);
  return {};
}

}  // namespace velloquent::app
