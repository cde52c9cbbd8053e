// The anchor of the shell benchmark: the least a GTK + WebKitGTK program does to show one page (the
// same main page that velloquent embeds, served with its scripts and styles from the same table
// through a URI scheme of its own), with nothing else.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets.h"
#include "shell/pages/embedded_pages.h"

namespace {

constexpr const char* kScheme = "anchor";
constexpr const char* kMainPage = "anchor://localhost/index.html";

void serve(WebKitURISchemeRequest* request, gpointer) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  const auto asset = velloquent::shell::find_asset(velloquent::shell::embedded_pages(), path ? path : "/");
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  const std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->data.size()), mime.c_str());
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Anchor");
  gtk_window_set_default_size(GTK_WINDOW(window), 420, 680);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), kMainPage);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
