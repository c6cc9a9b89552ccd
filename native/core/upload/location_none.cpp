// Builds without Exiv2 (Windows, for now) walk JPEG, PNG, GIF and WebP files as every build
// does, and refuse to send a TIFF file without its location data, which they cannot clean.
#include "location_walk.h"

namespace tolva::location {

Result<std::optional<std::string>> tiff_without_location(const fs::ReadFile&) {
  return fail(
      "Could not remove the location data from the image: TIFF files are not cleaned in this "
      "build");
}

}  // namespace tolva::location
