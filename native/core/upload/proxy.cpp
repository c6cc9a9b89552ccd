/*
 * Chooses how an upload reaches the network: by the proxy environment variables, by a proxy the
 * desktop names, or directly. The variables come first, and the desktop is asked only when none is
 * set. A separate step picks the first entry of a proxy list that can be used, and its failure
 * text shows the entries with their user info cut out.
 */
#include "proxy.h"

#include <algorithm>
#include <cstdlib>

namespace tolva {
namespace {

constexpr std::string_view kUsableSchemes[] = {"http",    "https",  "socks4",
                                               "socks4a", "socks5", "socks5h"};

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return out;
}

// The scheme before "://", lower-cased; empty when there is none.
std::string scheme_of(std::string_view url) {
  auto end = url.find("://");
  return end == std::string_view::npos ? std::string() : lower(url.substr(0, end));
}

}  // namespace

bool proxy_variables_set() {
  return std::any_of(std::begin(kProxyVariables), std::end(kProxyVariables), [](auto name) {
    const char* value = std::getenv(std::string(name).c_str());
    // A variable set to an empty text counts as not set.
    return value && *value;
  });
}

Result<HttpRoute> upload_route(ProxySource* desktop, const std::string& url) {
  if (proxy_variables_set()) return HttpRoute{HttpRoute::Via::variables, {}};
  if (!desktop) return HttpRoute{HttpRoute::Via::direct, {}};
  auto proxy = desktop->proxy_for(url);
  // A failed lookup fails the route; it does not fall back to a direct connection.
  if (!proxy) return std::move(proxy).take_error();
  if (!*proxy) return HttpRoute{HttpRoute::Via::direct, {}};
  return HttpRoute{HttpRoute::Via::proxy, std::move(**proxy)};
}

Result<std::optional<std::string>> first_usable_proxy(const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    std::string scheme = scheme_of(entry);
    if (scheme == "direct") return std::optional<std::string>();
    if (std::find(std::begin(kUsableSchemes), std::end(kUsableSchemes), scheme) !=
            std::end(kUsableSchemes) &&
        entry.size() > scheme.size() + 3)
      return std::optional<std::string>(entry);
  }
  std::string listed;
  for (const auto& entry : entries)
    listed += (listed.empty() ? "" : ", ") + without_user_info(entry);
  return fail(ErrorCode::proxy_settings,
              "the desktop's proxy settings name no proxy this program can use (" +
              (listed.empty() ? std::string("none") : listed) + ")");
}

std::string without_user_info(std::string_view proxy_url) {
  auto start = proxy_url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  auto end = proxy_url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = proxy_url.size();
  // The last '@' of the authority: one in an unescaped password is not taken for the host.
  auto at = proxy_url.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(proxy_url);
  return std::string(proxy_url.substr(0, start)) + std::string(proxy_url.substr(start + at + 1));
}

}  // namespace tolva
