/*
 * Chooses an address from the settings and hands it to the system opener, saving an address given
 * by navigation first. It also closes the embedded window held in WebWindowState under that
 * state's mutex, and places the content webview found by its label, both only when they exist.
 */
#include "commands/web_window.h"

#include <algorithm>

namespace velloquent::commands {

// The checks run in order and the first match wins: with web_url empty and web_window_url holding
// an empty string, the answer is that empty string, and neither the AI services nor the blank
// address is reached.
std::string choose_web_address(const settings::AppSettings& settings) {
  if (!settings.web_url.empty()) return settings.web_url;
  if (settings.web_window_url) return *settings.web_window_url;
  if (!settings.ai_services.empty()) return settings.ai_services.front().url;
  return std::string(kBlankAddress);
}

void open_web_window(shell::App& app) { (void)app.opener().open_url(choose_web_address(settings::get_settings())); }

void navigate_webview(shell::App& app, const std::string& url) {
  auto current = settings::get_settings();
  // The address is stored before it is opened, but choose_web_address still prefers a non-empty
  // web_url over it.
  current.web_window_url = url;
  settings::save_settings_file(current);
  (void)app.opener().open_url(url);
}

void close_web_window_cmd(shell::App& app) {
  const auto state = app.state().get<WebWindowState>();
  if (!state) return;
  // The window is closed and dropped under the lock, so two close commands at once cannot both
  // close the same window.
  std::lock_guard lock(state->mutex);
  if (state->window) {
    (void)state->window->close();
    state->window.reset();
  }
}

// The content webview starts right of the sidebar and takes the rest of the width, never less than
// zero: width 800 with sidebar 240 places it at x 240 with width 560, while sidebar 900 gives
// width 0.
void resize_content_webview(shell::App& app, double width, double height, double sidebar_width) {
  const auto content = app.get_window(kWebContentLabel);
  if (!content) return;
  (void)content->set_webview_bounds(shell::Position{sidebar_width, 0}, std::max(width - sidebar_width, 0.0), height);
}

}  // namespace velloquent::commands
