// File-chooser patterns for extension filters.
#pragma once

#include <string>
#include <string_view>

namespace tolva::shell {

// "*." followed by the extension, each ASCII letter as a bracket of both cases and each pattern
// character taken literally: "png" -> "*.[pP][nN][gG]". A leading dot is ignored.
std::string extension_glob(std::string_view extension);

}  // namespace tolva::shell
