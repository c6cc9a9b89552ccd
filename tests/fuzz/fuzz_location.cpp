// Any bytes as an image whose location data is taken out, through the container walkers of the
// JPEG, PNG, GIF and WebP signatures. A walk reads nothing outside the bytes it is given; a plan
// it makes applies; and the copy that plan gives is walked again either whole and needing no
// change, or refused (never needing more changes, which would mean a walk that misses a block
// the first time). The seeds (tests/fuzz/corpus/location/) are small photos of each container
// tagged with GPS, XMP and IPTC by ImageMagick and exiv2.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/upload/location_walk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolva::location;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const Container kind = container_of(bytes.substr(0, 16));
  if (kind != Container::jpeg && kind != Container::png && kind != Container::gif &&
      kind != Container::webp)
    return 0;
  const TextSource source(bytes);
  auto plan = plan_cleaning(source, kind);
  if (!plan || !plan->changes()) return 0;
  auto cleaned = apply_plan(source, *plan);
  if (!cleaned) std::abort();
  auto again = plan_cleaning(TextSource(*cleaned), kind);
  if (again && again->changes()) std::abort();
  return 0;
}
