// The part of the WHATWG URL standard that the upload checks need: an absolute URL's scheme, its
// host (special-scheme hosts percent-decoded, mapped to ASCII by UTS #46 non-transitional
// processing, IPv4 numbers in every form the standard accepts, IPv6, forbidden code points), and
// the last segment of its path, and the whole URL as the standard serialises it (`href` and then
// `fragment`).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::url {

struct Url {
  std::string scheme;                   // lower case, without the colon
  std::optional<std::string> host;      // serialised; empty for an empty host; none when absent
  bool opaque_path = false;             // a path that is not a list of segments (mailto:x)
  std::string last_segment;             // last path segment as serialised; empty for opaque paths
  std::string href;                     // the whole URL as serialised, without its fragment
  bool has_credentials = false;         // a user name or a password (not empty) before the host
  std::optional<std::string> fragment;  // serialised, without its "#"; none without a "#"
};

// Parses `input` as an absolute URL (no base). Leading and trailing C0 controls and spaces are
// stripped and tabs and newlines removed first, as the standard does.
std::optional<Url> parse(std::string_view input);

bool is_special_scheme(std::string_view scheme);

}  // namespace tolva::url
