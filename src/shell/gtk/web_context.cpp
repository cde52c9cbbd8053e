// The webview context: our scheme answers with the embedded pages (404 for unknown paths), each with
// our Content-Security-Policy, and is treated as a secure origin; nothing is read from disk.
#include <fmt/format.h>

#include <string>

#include "shell/bridge.h"
#include "shell/gtk/gtk_internal.h"

namespace velloquent::shell::gtk {

namespace {

constexpr std::string_view kNotFoundBody = "Not Found";

void finish(WebKitURISchemeRequest* request, int status, std::string_view mime, const void* data, std::size_t size) {
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  const std::string type(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* pages = static_cast<const AssetTable*>(data);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  if (uri && is_app_origin(uri)) {
    if (auto asset = find_asset(*pages, path ? path : "/")) {
      // The bytes live as long as the program: the stream may point at them directly.
      finish(request, 200, asset->mime, asset->data.data(), asset->data.size());
      return;
    }
  }
  finish(request, 404, "text/plain", kNotFoundBody.data(), kNotFoundBody.size());
}

}  // namespace

GObjectPtr<WebKitWebContext> make_web_context(AssetTable pages) {
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  // One process for all our pages keeps memory down; they are all trusted and of one origin.
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), on_scheme_request, new AssetTable(pages),
                                         [](gpointer p) { delete static_cast<AssetTable*>(p); });
  return context;
}

}  // namespace velloquent::shell::gtk
