// The framework on GTK 3 + WebKitGTK 4.1 + Ayatana AppIndicator: runs a GtkApplication (one instance
// per user session; a second start is handed to the first), builds windows with webviews serving the
// embedded pages, and offers the tray and the X11 plug-ins.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/assets.h"

namespace velloquent::shell::gtk {

// Automation mode for WebKitWebDriver: off unless the start asks for it. The name and version are
// what a WebDriver session's capabilities are matched against.
struct AutomationOptions {
  bool allowed = false;
  std::string name;
  std::string version;  // "major.minor.micro"
};

struct GtkAppOptions {
  std::string application_id = "com.velloquent.app";
  AssetTable pages;
  AutomationOptions automation;
  // Run on the main thread once the toolkit is up, before the event loop; an error ends the start.
  std::function<std::expected<void, std::string>(App&)> setup;
  // A later start of the same application, with its arguments and working directory.
  std::function<void(App&, std::vector<std::string>, std::string)> on_second_instance;
  WindowEventHandler on_window_event;
  RunEventHandler on_run_event;
  // Called when setup fails, with its error; the default writes it to standard error and exits.
  std::function<void(const std::string&)> on_setup_error;
};

// Runs the application on the calling thread (which becomes the main thread) until exit; returns the
// exit status. A second start hands its arguments over and returns 0 at once.
int run_gtk_app(GtkAppOptions options, int argc, char** argv);

}  // namespace velloquent::shell::gtk
