/*
 * Finds an image's identifier and builds a viewer page address from it when one is needed. The
 * service's own identifier is preferred, and the image URL is parsed only without it. Nothing is
 * returned if no identifier or no request host can be found.
 */
#include "viewer.h"

#include "../paths.h"
#include "url.h"
#include "white_space.h"

namespace tolva {

std::optional<std::string> image_identifier(const CheveretoImage& image) {
  if (image.id_encoded && !is_blank(*image.id_encoded))
    return std::string(trim_white_space(*image.id_encoded));
  auto parsed = url::parse(trim_white_space(image.url));
  if (!parsed || parsed->opaque_path) return std::nullopt;
  std::string_view segment = trim_white_space(parsed->last_segment);
  if (segment.empty()) return std::nullopt;
  // A segment's stem follows the file-name rule (".." and ".name" stay whole).
  std::string_view stem = trim_white_space(paths::stem_of_name(segment));
  // At most one suffix is removed: "ab.md" gives "ab". A stem that was only the suffix ends up
  // empty and is refused.
  if (stem.ends_with(".md") || stem.ends_with(".th")) stem.remove_suffix(3);
  if (stem.empty()) return std::nullopt;
  return std::string(stem);
}

std::optional<std::string> fallback_viewer_address(const CheveretoImage& image,
                                                   std::string_view request_address) {
  auto id = image_identifier(image);
  if (!id) return std::nullopt;
  auto base = url::parse(trim_white_space(request_address));
  if (!base || !base->host || base->host->empty()) return std::nullopt;
  return base->scheme + "://" + *base->host + "/i/" + *id;
}

}  // namespace tolva
