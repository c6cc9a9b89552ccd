// The service domain allow-list: an address passes when its scheme is http or https and its host
// is one of the service's host names or a sub-domain of one (at any depth).
#pragma once

#include <optional>
#include <string_view>

#include "url.h"

namespace tolva {

bool is_service_host(std::string_view ascii_host);

// Trims white space, parses by the WHATWG rules (which map the host to lower-case ASCII) and
// applies the rule above. Ports, paths, queries and user names play no part.
bool is_service_url(std::string_view address);

// The parsed address when it passes; its href is what the request goes to.
std::optional<url::Url> service_url(std::string_view address);

}  // namespace tolva
