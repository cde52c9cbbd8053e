// Automation mode: under the start flag the webview context accepts a WebDriver session (the
// driver's inspector address comes in WEBKIT_INSPECTOR_SERVER), and the session is answered with our
// own windows: a request for a browsing context gets the main window's webview. Without the flag
// nothing here runs and no webview is controllable.
#include "shell/gtk/automation.h"

#include <cstdio>

#include "base/log.h"

namespace velloquent::shell::gtk {

namespace {

// The window a new automation session starts in.
constexpr std::string_view kSessionWindowLabel = "main";

struct AutomationTarget {
  GtkAppImpl* app = nullptr;
  AutomationOptions options;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  auto window = std::dynamic_pointer_cast<GtkWindowHandle>(target->app->get_window(kSessionWindowLabel));
  if (!window || !window->webview()) {
    base::logger(base::kTargetLib)->warn("Automation asked for a browsing context before the main window exists");
    return nullptr;
  }
  return window->webview();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* target = static_cast<AutomationTarget*>(data);
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;
  std::sscanf(target->options.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->options.name.c_str());
  webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                      static_cast<guint64>(micro));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), target);
  base::logger(base::kTargetLib)->info("Automation session started: {}", webkit_automation_session_get_id(session));
}

}  // namespace

void allow_automation(WebKitWebContext* context, GtkAppImpl& app, const AutomationOptions& options) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The target lives as long as the context, which outlives every session.
  auto* target = new AutomationTarget{&app, options};
  g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), target,
                        [](gpointer p, GClosure*) { delete static_cast<AutomationTarget*>(p); }, GConnectFlags{});
  base::logger(base::kTargetLib)->warn("Automation mode: the pages can be driven by a WebDriver session");
}

}  // namespace velloquent::shell::gtk
