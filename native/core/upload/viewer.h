// The addresses an upload result carries when the service leaves some out: the viewer page
// address built from the image's identifier and the API address's scheme and host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "answer.h"

namespace tolva {

// The image's public identifier: `id_encoded` when not blank, else derived from the last path
// segment of `image.url` (its stem, less a trailing ".md" or ".th").
std::optional<std::string> image_identifier(const CheveretoImage& image);

// scheme + "://" + host + "/i/" + identifier, from the address the request went to.
std::optional<std::string> fallback_viewer_address(const CheveretoImage& image,
                                                   std::string_view request_address);

}  // namespace tolva
