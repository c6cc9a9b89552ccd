/*
 * Turns one set of upload options into form fields for the request and into a JSON object. Both
 * writers follow the same fixed order and leave out what is not set; neither checks the expiry
 * value or the width range, so the options must be valid before they get here.
 */
#include "upload_options.h"

#include <algorithm>

namespace tolva {

bool is_expiration(std::string_view value) {
  return std::find(kExpirations.begin(), kExpirations.end(), value) != kExpirations.end();
}

std::vector<FormField> option_fields(const UploadOptions& options) {
  std::vector<FormField> fields;
  auto text = [&fields](const char* name, const std::optional<std::string>& value) {
    if (value && !value->empty()) fields.push_back({name, *value});
  };
  text("expiration", options.expiration);
  if (options.nsfw) fields.push_back({"nsfw", "1"});
  if (options.width) fields.push_back({"width", std::to_string(*options.width)});
  text("title", options.title);
  text("tags", options.tags);
  text("description", options.description);
  return fields;
}

Json to_json(const UploadOptions& options) {
  Json out = Json::object();
  auto text = [&out](const char* name, const std::optional<std::string>& value) {
    // Empty text is kept here, while option_fields drops it.
    if (value) out[name] = *value;
  };
  text("expiration", options.expiration);
  if (options.nsfw) out["nsfw"] = true;
  if (options.width) out["width"] = *options.width;
  text("title", options.title);
  text("tags", options.tags);
  text("description", options.description);
  return out;
}

}  // namespace tolva
