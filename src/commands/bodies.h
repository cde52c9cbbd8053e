// The bodies of the small commands: history, clearing all data, saving the settings with the side
// effects a change needs, pausing and resuming the shortcuts, the interface language, the
// permissions, launch at login, the overlay position and the tray icon. Each reads the settings
// afresh where it needs them and writes them back whole when it changes a key.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history/history.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/launch_at_login.h"

namespace velloquent::commands {

// How long request_microphone waits for the user's answer.
inline constexpr auto MICROPHONE_REQUEST_WAIT = std::chrono::seconds(60);

// History.
std::expected<std::vector<history::HistoryEntry>, std::string> get_history(history::HistoryManager& history);
std::expected<void, std::string> clear_history(history::HistoryManager& history);
std::expected<void, std::string> delete_history_entry(history::HistoryManager& history, std::int64_t id);
// Rows, the audio folder and the *.log files directly in the data directory; then "history-updated".
// A task on the runtime's blocking pool; done receives the answer once all of it is done.
void clear_all_data(shell::App& app, std::shared_ptr<history::HistoryManager> history,
                    std::function<void(std::expected<void, std::string>)> done);

// Settings, shortcuts and the interface language.
void save_settings(shell::App& app, const settings::AppSettings& next);
void pause_shortcut(shell::App& app);
void resume_shortcut(shell::App& app);
// A main page that (re)loads holds no capture, whatever the page before it held: shortcuts paused
// for a capture that has not resumed them are resumed, as resume_shortcut does; otherwise nothing.
// Runs on the command lane behind the old page's calls (resume_shortcuts_after_page_calls).
void resume_shortcut_for_new_page(shell::App& app);
std::vector<settings::AiServiceConfig> get_ai_services();
std::string get_ui_language();
void set_ui_language(shell::App& app, const std::string& language);

// Permissions, launch at login, overlay and tray.
std::expected<void, std::string> initialize_enigo(shell::App& app);
bool check_accessibility(shell::App& app);
bool request_accessibility(shell::App& app);
bool check_microphone(shell::App& app);
bool request_microphone(shell::App& app);
std::expected<bool, std::string> request_autostart(const shell::LaunchAtLogin& manager);
std::expected<bool, std::string> get_launch_at_login(const shell::LaunchAtLogin& manager);
std::expected<void, std::string> set_launch_at_login(const shell::LaunchAtLogin& manager, bool enabled);
void save_overlay_position(shell::App& app, double x, double y);
void update_tray_icon_cmd(shell::App& app);

}  // namespace velloquent::commands
