// The five fields an upload's result has in every JSON answer (upload_image's and a history
// record's): its four addresses and its error, each a string or null, in this order.
#pragma once

#include <optional>
#include <string>

#include "../json.h"

namespace tolva {

inline Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// `result`: anything with the members url, url_viewer, medium_url, thumb_url and error.
template <class Fields>
void put_result_fields(Json& out, const Fields& result) {
  out["url"] = optional_text(result.url);
  out["urlViewer"] = optional_text(result.url_viewer);
  out["mediumUrl"] = optional_text(result.medium_url);
  out["thumbUrl"] = optional_text(result.thumb_url);
  out["error"] = optional_text(result.error);
}

}  // namespace tolva
