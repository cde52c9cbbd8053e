// The setup step of start-up: places the long-lived values in managed state, creates the hidden
// main window and the tray, wires the push-to-talk key and shortcuts and starts the updater.
#pragma once

#include <expected>
#include <string>

#include "shell/app.h"

namespace velloquent::app {

// Runs every step in order on the main thread; an error aborts the start.
std::expected<void, std::string> setup_app(shell::App& app);

}  // namespace velloquent::app
