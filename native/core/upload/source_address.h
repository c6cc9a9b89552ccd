// An image address given for the service to fetch (an address upload). The address comes from
// outside (typed, pasted, from a command line), so it is checked strictly before anything is sent:
// an absolute http or https URL with a host, no user name or password, at most 2,048 characters.
#pragma once

#include <string>
#include <string_view>

#include "../result.h"

namespace tolva {

inline constexpr std::size_t kMaxSourceAddressLength = 2048;

struct SourceAddress {
  std::string href;       // the address as the URL rules serialise it: what the form carries
  std::string file_name;  // see address_file_name()
};

// The checked address, or the failure text the upload ends with ("Invalid image address: ...").
Result<SourceAddress> check_source_address(std::string_view text);

// The name an address upload goes by: the address's last path segment, percent-decoded when that
// gives UTF-8 text without controls or separators, else as written; the host when the last segment
// is empty; the text itself (white space trimmed) when it is not an address at all.
std::string address_file_name(std::string_view text);

// Whether `text` looks like an address rather than a path: it starts with http:// or https://
// (any case), after white space.
bool looks_like_address(std::string_view text);

}  // namespace tolva
