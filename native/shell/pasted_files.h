// The folder of pasted images: where image data taken from the clipboard is saved as PNG files for
// upload, and how those files are named, removed and aged out. Plain POSIX file work, no GTK, so
// that it runs away from the window's thread and can be tested without a display.
#pragma once

#include <chrono>
#include <ctime>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace tolva::shell {

// <cache home>/<identifier>/pasted
std::string pasted_folder(std::string_view cache_home, std::string_view identifier);

// "pasted-YYYYMMDD-HHMMSS-N.png" for the local time `when` and N >= 1.
std::string pasted_file_name(std::tm when, int n);

// True for a name pasted_file_name() makes (any time, any N), nothing else.
bool is_pasted_file_name(std::string_view name);

// Writes `png` to a new file in `folder` (made with its parents when missing, mode 0700) named for
// `when`, taking the first N whose name is free (never replacing a file), and returns its full
// path.
Result<std::string> save_pasted_png(const std::string& folder, std::tm when,
                                    std::span<const unsigned char> png);

// Removes each of `paths` that names a pasted file directly inside `folder` (a regular file, not a
// link); anything else is left alone. Returns how many were removed.
std::size_t remove_pasted_files(const std::string& folder, const std::vector<std::string>& paths);

// Removes the pasted files in `folder` last modified before `cutoff`. Returns how many.
std::size_t remove_pasted_older_than(const std::string& folder,
                                     std::chrono::system_clock::time_point cutoff);

}  // namespace tolva::shell
