// The setup step of start-up: places the long-lived values in managed state, creates the hidden
// main window and the tray, wires the push-to-talk key and shortcuts and starts the updater.
#pragma once

#include <expected>
#include <string>

#include "commands/services.h"
#include "shell/app.h"

namespace velloquent::app {

// What the command bodies reach of the dictation flow: the shortcut registrations and the screen
// under the pointer.
commands::CommandServices command_services();

// Runs every step in order on the main thread; an error aborts the start.
std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace velloquent::app
