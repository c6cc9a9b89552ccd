// UTF-8 checks and repair for text that comes from outside.
#pragma once

#include <string>
#include <string_view>

namespace tolva {

bool is_valid_utf8(std::string_view bytes);

// Decodes as UTF-8, replacing each invalid byte sequence with U+FFFD (maximal subparts, as
// WHATWG's decoder does).
std::string utf8_lossy(std::string_view bytes);

}  // namespace tolva
