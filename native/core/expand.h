// expand_image_paths: dropped or picked paths (files and folders mixed) -> the image files in them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "paths.h"

namespace tolva {

// True when the name's extension is one of jpg, jpeg, png, gif, bmp, webp (ASCII case folded).
bool has_image_extension(std::string_view name);

// Folders are walked depth-first, entries in byte order, links followed; a folder already on the
// current walk path is not entered again. Never fails: unreadable paths only shorten the list.
std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths);

}  // namespace tolva
