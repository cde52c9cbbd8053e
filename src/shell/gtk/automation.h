// Automation mode of the GTK framework: lets a WebDriver session (WebKitWebDriver) drive the
// application's own webviews. Included only inside shell/gtk.
#pragma once

#include "shell/gtk/gtk_app.h"
#include "shell/gtk/gtk_internal.h"

namespace velloquent::shell::gtk {

// On the main thread, once, right after the context is made: allows automation on context and
// answers each session's request for a browsing context with the main window's webview.
void allow_automation(WebKitWebContext* context, GtkAppImpl& app, const AutomationOptions& options);

}  // namespace velloquent::shell::gtk
