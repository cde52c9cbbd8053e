// The anchor of the shell benchmark: the least a GTK + WebKitGTK program does to show one page (the
// same main page that velloquent embeds), with nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets.h"
#include "shell/pages/embedded_pages.h"

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Anchor");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 680);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  const auto page = velloquent::shell::find_asset(velloquent::shell::embedded_pages(), "/");
  const std::string html = page ? std::string(reinterpret_cast<const char*>(page->data.data()), page->data.size())
                                : std::string("<p>anchor</p>");
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), "about:blank");
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
