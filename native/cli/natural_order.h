// Natural file-name order for tolva-cli upload: natural_order_icu.cpp (ICU) on POSIX,
// natural_order_win32.cpp (the system's CompareStringEx) on Windows.
#pragma once

#include <string>
#include <vector>

namespace tolva::cli {

// Sorts paths by file name only: the user's locale's collation ignoring case and accents, with
// digit runs compared as numbers; equal names keep their order.
void sort_naturally(std::vector<std::string>& paths);

}  // namespace tolva::cli
