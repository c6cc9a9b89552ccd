#include <gio/gio.h>
#include <libsoup/soup.h>

#include <string>

#include "glib_ptr.h"
#include "gtk_parts.h"
#include "shell/assets.h"
#include "shell/url_rules.h"

namespace tolva::shell::gtk {
namespace {

// The app's pages take their scripts, styles and fonts from the app's own files only, with no
// inline code and no eval, and open no connection, frame, object, worker or media elsewhere.
// Images also come from the web (the service's thumbnails and previews, over http or https) and
// from data: URLs (the style sheet's small drawings). No page may frame the app's pages, change
// their base address or send a form anywhere.
constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; "
    "script-src 'self'; "
    "style-src 'self'; "
    "font-src 'self'; "
    "img-src 'self' data: http: https:; "
    "connect-src 'self'; "
    "frame-src 'none'; "
    "child-src 'none'; "
    "worker-src 'none'; "
    "object-src 'none'; "
    "base-uri 'none'; "
    "form-action 'none'; "
    "frame-ancestors 'none'";

void respond(WebKitURISchemeRequest* request, int status, std::string_view mime_type,
             std::string_view bytes) {
  // Embedded bytes live as long as the program: the stream does not copy or free them.
  auto stream = adopt(g_memory_input_stream_new_from_data(
      bytes.data(), static_cast<gssize>(bytes.size()), nullptr));
  auto response =
      adopt(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(bytes.size())));
  std::string content_type(mime_type);
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  soup_message_headers_replace(headers, "Content-Security-Policy", kContentSecurityPolicy);
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer /*data*/) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const Asset* asset = nullptr;
  if (uri && path && is_app_uri(uri)) {
    // Null for a malformed escape or one that decodes to NUL: such a path names no file.
    GCharPtr decoded(g_uri_unescape_string(path, nullptr));
    if (decoded) {
      std::string_view name(decoded.get());
      if (name.starts_with('/')) name.remove_prefix(1);
      asset = find_asset(name.empty() ? "index.html" : name);
    }
  }
  if (asset == nullptr) {
    respond(request, 404, "text/plain; charset=utf-8", "Not Found");
    return;
  }
  respond(request, 200, asset->mime_type, asset->bytes);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context) {
  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace tolva::shell::gtk
