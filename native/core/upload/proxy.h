// Which proxy an upload goes through. The proxy variables libcurl reads come first, exactly as
// libcurl reads them; when none is set, the desktop's proxy settings for the upload's address
// (ProxySource, proxy_source.h); without either, no proxy.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../proxy_source.h"
#include "../result.h"
#include "http_route.h"

namespace tolva {

// The proxy variables libcurl reads, in its own order.
inline constexpr std::string_view kProxyVariables[] = {
    "https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

// True when one of kProxyVariables is set to something (libcurl skips an empty one).
bool proxy_variables_set();

// The route of a request to `url`: libcurl's own reading of the variables when one is set, else
// what `desktop` (when given) answers, else straight to the server. Blocks as `desktop` does.
Result<HttpRoute> upload_route(ProxySource* desktop, const std::string& url);

// The first entry of a proxy list (the desktop's order of preference) that libcurl can use: an
// http, https, socks4, socks4a, socks5 or socks5h URL, or nothing for "direct://". A failure when
// no entry is one of those.
Result<std::optional<std::string>> first_usable_proxy(const std::vector<std::string>& entries);

// A proxy URL as it may be shown: without its user name and password.
std::string without_user_info(std::string_view proxy_url);

}  // namespace tolva
