// Which addresses the shell lets through: the application's own origin for the web view, and the
// four schemes the URL opener hands to the system.
#pragma once

#include <string_view>

#include "core/result.h"

namespace tolva::shell {

inline constexpr std::string_view kAppScheme = "tolva";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kAppOrigin = "tolva://app/";  // with the root path

// True for an address of the application's own origin, as the web view reports it (lower-case
// scheme and host).
bool is_app_uri(std::string_view uri);

// Where the web view may navigate, in the main frame and in frames: the application's own origin
// and about:blank.
bool is_navigable_uri(std::string_view uri);

// The scheme of an absolute URL, lower-cased; empty when `url` does not start with one.
std::string scheme_of(std::string_view url);

// Refuses every URL whose scheme is not http, https, mailto or tel.
Result<void> check_openable_url(std::string_view url);

}  // namespace tolva::shell
