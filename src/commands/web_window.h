// The web-address commands: open_web_window (also what the web-address shortcut runs) picks the
// address from the settings and hands it to the system opener; navigate_webview remembers an
// address and opens it; and the two commands of an embedded web window, which nothing creates here.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "settings/settings.h"
#include "shell/app.h"

namespace velloquent::commands {

// The embedded web window, placed empty at start-up; nothing stores a window in it.
struct WebWindowState {
  std::mutex mutex;
  std::shared_ptr<shell::Window> window;
};

// The label of the embedded content webview that resize_content_webview places.
inline constexpr std::string_view kWebContentLabel = "web-content";
inline constexpr std::string_view kBlankAddress = "about:blank";

// First match: web_url when not empty, web_window_url when present (even empty), the first AI
// service's url (even empty), "about:blank".
std::string choose_web_address(const settings::AppSettings& settings);

// Every failure of these is dropped.
void open_web_window(shell::App& app);
void navigate_webview(shell::App& app, const std::string& url);
void close_web_window_cmd(shell::App& app);
void resize_content_webview(shell::App& app, double width, double height, double sidebar_width);

}  // namespace velloquent::commands
