/*
 * Asks GIO which proxies apply to a URL and hands its answers, in GIO's order, to
 * first_usable_proxy to choose from. A lookup error or a null list becomes a proxy_settings
 * failure.
 */
#include "desktop_proxy.h"

#include <gio/gio.h>

#include <string>
#include <vector>

#include "core/c_handle.h"
#include "core/upload/proxy.h"

namespace tolva {
namespace {

using ErrorPtr = CHandle<GError, g_error_free>;
using StrvPtr = CHandle<gchar*, g_strfreev>;

class GioProxySource final : public ProxySource {
 public:
  Result<std::optional<std::string>> proxy_for(const std::string& url) override {
    // Owned by GIO for the life of the process; safe to ask from any thread.
    GProxyResolver* resolver = g_proxy_resolver_get_default();
    GError* raw = nullptr;
    StrvPtr list(g_proxy_resolver_lookup(resolver, url.c_str(), nullptr, &raw));
    // Takes ownership before the check, so the error is freed on either return.
    ErrorPtr error(raw);
    if (error || !list) {
      return fail(ErrorCode::proxy_settings,
                  std::string("the desktop's proxy settings could not be applied: ") +
                  (error && error->message ? error->message : "no answer"));
    }
    std::vector<std::string> entries;
    // A null pointer ends the list. The strings are copied because list frees its own on return.
    for (gchar** entry = list.get(); *entry; ++entry) entries.emplace_back(*entry);
    return first_usable_proxy(entries);
  }
};

}  // namespace

std::unique_ptr<ProxySource> make_platform_proxy_source() {
  return std::make_unique<GioProxySource>();
}

}  // namespace tolva
