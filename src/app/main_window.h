// The main window ("main", hidden at start) and the three handlers that keep it alive: a close
// request hides it, and a reopen or a second start shows and focuses it; the end of the loop ends
// the takes first.
#pragma once

#include <string>
#include <vector>

#include "shell/app.h"

namespace velloquent::app {

inline constexpr std::string_view kMainWindowLabel = "main";
// The status of a process that quits while threads of a take still run.
inline constexpr int kQuitStatus = 0;

shell::WindowConfig main_window_config();

// Close requests of "main" hide it instead, and a page (re)loaded in "main" resumes the shortcuts
// still paused for a capture; every other event takes the framework's course.
void on_main_window_event(shell::App& app, shell::Window& window, shell::WindowEvent& event);
// A reopen of the application shows and focuses "main". When the loop has ended, the takes are
// ended before the app is torn down.
void on_run_event(shell::App& app, shell::RunEvent event);
// A later start of the application shows and focuses "main"; its arguments are not used.
void on_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

// Show and then focus "main" when it exists; failures are dropped.
void show_main_window(shell::App& app);

}  // namespace velloquent::app
