// Location data taken out of an image before it is sent: GPS coordinates and place names in its
// Exif, XMP and IPTC metadata (JPEG, PNG, WebP and TIFF-based files), done in memory. The file on
// disk is never changed, and a file that holds no location data is sent exactly as it is.
#pragma once

#include <optional>
#include <string>

#include "../fs/read_file.h"
#include "../result.h"

namespace tolva {

// What to send in place of `file`'s bytes: nothing when the file holds no location data, or when
// its metadata cannot be read (the file then goes as it is, never refused); otherwise the image
// with every location tag removed and its pixels and every other tag as they were. Only a file
// that holds location data is read whole into memory. Fails when such a file cannot be read to
// the end, or when the location data it holds cannot be removed. Never throws.
Result<std::optional<std::string>> without_location(const fs::ReadFile& file);

// Whether this build removes location data (the Windows build does not yet: files go unchanged).
bool removes_location();

}  // namespace tolva
