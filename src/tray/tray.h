// The tray of the running application: built once in the setup step from the current settings, its
// menu handler (opening the main window on a view, switching the recognition and interface
// languages, quitting) and the icon refresh.
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"
#include "tray/tray_menu.h"

namespace velloquent::tray {

inline constexpr std::string_view kTrayId = "main";

// Builds the menu and the tray icon "main" and places TrayMenuState; on the main thread.
std::expected<void, std::string> build_tray(shell::App& app);

// The menu-event callback: every error is dropped.
void handle_tray_menu_event(shell::App& app, const TrayMenuState& state, const std::string& id);

// Sets the tray's image again and keeps it out of template (recoloured) mode.
void update_tray_icon(shell::App& app);

}  // namespace velloquent::tray
