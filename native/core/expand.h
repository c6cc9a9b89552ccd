// expand_image_paths: dropped or picked paths (files and folders mixed) -> the image files in them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "paths.h"

namespace tolva {

// True when the name's extension is one of jpg, jpeg, png, gif, bmp, webp (ASCII case folded).
bool has_image_extension(std::string_view name);

// Folders are walked depth-first, entries in byte order, links followed. Each real folder is
// entered once in the whole call, however many links lead to it, and each real file a walk finds
// is listed once, under the first path the walk meets it by; a link inside a folder that leads
// nowhere is listed. A path given on its own is listed as given when it names a regular file (or
// a link to one) with an image name, as often as it is given. Only regular files are listed:
// never a pipe, a socket or a device. Never fails: unreadable paths only shorten the list.
std::vector<std::string> expand_image_paths(const std::vector<std::string>& paths);

// An image file in a folder whose path is not UTF-8 text (a name made under another encoding:
// "caf\xE9.jpg" in Latin-1) is a file like any other to the walk. `listed`: it is listed in its
// place, in the bytes the platform's paths are made of (tolva-cli uploads it as it would a named
// one). `set_apart`: it goes to `not_utf8` instead, in walk order, so that a caller whose answers
// travel as UTF-8 text (the page's bridge) can name it rather than lose it.
enum class NotUtf8 { listed, set_apart };
struct FoundImages {
  std::vector<std::string> paths;
  std::vector<std::string> not_utf8;
};
FoundImages find_image_paths(const std::vector<std::string>& paths, NotUtf8 rule);

// The same list, a third of its size for a big folder: [{"folder", "names"}, ...], each run of
// paths with the same folder (the text up to and with the last "/" or "\\") as one group, in the
// list's order. Each path is its group's folder followed by one of its names.
Json group_by_folder(const std::vector<std::string>& paths);

// The answer of expand_image_paths: the found paths (grouped by folder when `grouped`); in the
// grouped form, when some image files were set apart for not being UTF-8 text, a last element
// {"notUtf8": [path, ...]} names them, each as UTF-8 text with U+FFFD for every byte that is not.
Json expand_answer(const FoundImages& found, bool grouped);

}  // namespace tolva
