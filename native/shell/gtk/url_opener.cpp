/*
 * Checks a URL's syntax with GLib before handing it to the desktop's default application, and
 * turns a GLib error from either step into a failed Result.
 */
#include <gio/gio.h>

#include "glib_ptr.h"
#include "gtk_parts.h"

namespace tolva::shell::gtk {

Result<void> launch_default_handler(const std::string& url) {
  GErrorSlot invalid;
  if (!g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, invalid.out()))
    return fail("not a valid URL: " + invalid.message());
  GErrorSlot error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, error.out()))
    return fail("Failed to open URL: " + error.message());
  return {};
}

}  // namespace tolva::shell::gtk
