/*
 * Decides by text comparison alone where the web view may navigate and, by scheme, which URLs the
 * opener may pass on.
 */
#include "url_rules.h"

#include <array>
#include <string>

namespace tolva::shell {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  return uri.starts_with(kAppOrigin);
}

bool is_navigable_uri(std::string_view uri) {
  return is_app_uri(uri) || uri == "about:blank";
}

std::string scheme_of(std::string_view url) {
  auto colon = url.find(':');
  // With no colon, nothing before it or no leading letter, as in `1a:x`, there is no scheme.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    // Rejects a colon that comes later in a relative address: `a/b:c` fails at the slash.
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return {};
    scheme.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return scheme;
}

Result<void> check_openable_url(std::string_view url) {
  static constexpr std::array<std::string_view, 4> kOpenable = {"http", "https", "mailto", "tel"};
  std::string scheme = scheme_of(url);
  if (scheme.empty()) return fail("not an absolute URL: " + std::string(url));
  for (std::string_view allowed : kOpenable)
    if (scheme == allowed) return {};
  return fail("URL scheme `" + scheme +
              "` is not permitted: only http, https, mailto and tel URLs are opened");
}

}  // namespace tolva::shell
