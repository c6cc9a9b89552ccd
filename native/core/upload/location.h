// Location data taken out of an image before it is sent. JPEG, PNG, GIF and WebP files are walked
// block by block (location_walk.h): every metadata block that can hold a place is rewritten or
// left out, and whatever follows the image's own end; TIFF files go through Exiv2 (a build
// without it refuses them). The file on disk is never changed, the pixels are never decoded, and
// a file that needs no change is sent exactly as it is.
#pragma once

#include <optional>
#include <string>

#include "../fs/read_file.h"
#include "../result.h"

namespace tolva {

// What to send in place of `file`'s bytes: nothing when the file needs no change (then it goes
// as it is), otherwise the cleaned copy: one buffer of its own size, with a little spare capacity
// so that the form's head fits in front of it without a second copy. Walking the file costs a
// fixed amount of memory whatever its size. Fails, with a text that begins "Could not remove the
// location data from the image: ", when the file's structure cannot be read with certainty (cut
// short, a length that does not fit, an unknown critical block), when it is an image of a kind
// that can hold location data but is not cleaned here (HEIF, AVIF, JPEG XL...), or when the
// cleaned copy read again is not clean; and with the system's text when the file cannot be read.
// A file without an image signature known here goes as it is. Never throws.
Result<std::optional<std::string>> without_location(const fs::ReadFile& file);

// Whether this build removes location data: every build does (one without Exiv2 refuses TIFF).
bool removes_location();

}  // namespace tolva
