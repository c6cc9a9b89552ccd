// The paths carried by a text/uri-list drop.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell::gtk {

// One path per local file: URI, in order. Lines are separated by CR LF (LF alone is accepted);
// lines starting with '#' are comments; URIs that are not local files (another scheme, another
// host, malformed escapes) are left out.
std::vector<std::string> paths_from_uri_list(std::string_view text);

}  // namespace tolva::shell::gtk
