// The command dispatcher: the 28 commands the pages may call, each with its arguments (taken from the
// call by key), where its body runs and how its answer is shaped (null, compact JSON, or the error
// text). Synchronous bodies run on the command lane, one at a time in call order, never on the main
// thread; asynchronous ones are tasks on the runtime.
#pragma once

#include <array>
#include <string_view>

#include "commands/services.h"
#include "shell/app.h"

namespace velloquent::commands {

inline constexpr std::array<std::string_view, 28> kCommandNames = {
    "get_history",         "get_settings",          "clear_history",        "save_settings",
    "pause_shortcut",      "clear_all_data",        "resume_shortcut",      "open_web_window",
    "get_ai_services",     "get_ui_language",       "set_ui_language",      "check_microphone",
    "initialize_enigo",    "check_for_update",      "navigate_webview",     "restart_to_update",
    "request_autostart",   "request_microphone",    "check_accessibility",  "retry_transcription",
    "get_launch_at_login", "set_launch_at_login",   "delete_history_entry", "update_tray_icon_cmd",
    "close_web_window_cmd", "request_accessibility", "save_overlay_position", "resize_content_webview",
};

// Returns true when the call's name is one of the 28 (the call is then answered through reply, now
// or later) and false otherwise. Needs the lane that register_commands places.
bool invoke_handler(const shell::CommandCall& call, shell::Reply reply);

// A main page that (re)loads holds no capture: queues resume_shortcut_for_new_page on the command
// lane behind every call queued so far, those of the page that has gone away among them, so that a
// pause it sent and never saw answered lands first and is resumed. Dropped once the lane has closed.
void resume_shortcuts_after_page_calls(shell::App& app);

// Places the services and the command lane in managed state and enters every name in the app's
// command table, where a name that is not ours is answered "Command {} not found".
void register_commands(shell::App& app, CommandServices services);

}  // namespace velloquent::commands
