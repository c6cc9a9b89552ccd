// The system's preferred languages, as the web view wants them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {

// Turns locale names in preference order ("de_DE.UTF-8", "de_DE", "de", "C") into language tags
// ("de-DE", "de"): the codeset and modifier are dropped, "_" becomes "-", "C" and "POSIX" are left
// out, and each tag appears once, at its first place.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

}  // namespace tolva::shell
