/*
 * Decides whether an address belongs to the service by comparing its parsed host, never the raw
 * text, with a fixed list of names.
 */
#include "allow_list.h"

#include <string>

#include "core/service_hosts.h"
#include "url.h"
#include "white_space.h"

namespace tolva {

bool is_service_host(std::string_view host) {
  std::string lower(host);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::string_view name : kServiceHosts) {
    if (lower == name) return true;
    // The dot before the suffix marks a real sub-domain: with "example.org" listed,
    // "img.example.org" passes and "myexample.org" does not.
    if (lower.size() > name.size() && lower.ends_with(name) &&
        lower[lower.size() - name.size() - 1] == '.')
      return true;
  }
  return false;
}

std::optional<url::Url> service_url(std::string_view address) {
  auto parsed = url::parse(trim_white_space(address));
  if (!parsed) return std::nullopt;
  if (parsed->scheme != "http" && parsed->scheme != "https") return std::nullopt;
  if (!parsed->host || !is_service_host(*parsed->host)) return std::nullopt;
  return parsed;
}

bool is_service_url(std::string_view address) {
  return service_url(address).has_value();
}

}  // namespace tolva
