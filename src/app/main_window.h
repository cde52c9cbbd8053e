// The main window ("main", hidden at start) and the three handlers that keep it alive: a close
// request hides it, and a reopen or a second start shows and focuses it.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace velloquent::app {

inline constexpr std::string_view kMainWindowLabel = "main";

shell::WindowConfig main_window_config();

// Close requests of "main" hide it instead; every other event takes the framework's course.
void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
// A reopen of the application shows and focuses "main".
void on_run_event(shell::App& app, shell::RunEvent event);
// A later start of the application shows and focuses "main"; its arguments are not used.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// Show and then focus "main" when it exists; failures are dropped.
void show_main_window(shell::App& app);

}  // namespace velloquent::app
