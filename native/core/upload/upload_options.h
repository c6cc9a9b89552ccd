// The service's optional upload fields: expiry, the adult content flag, a resize width, a title,
// tags and a description. Each goes into the form only when it is set, so an upload without any
// sends exactly the form it sent before these existed.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../json.h"

namespace tolva {

// The expiry values the service takes (ISO 8601 durations), shortest first.
inline constexpr std::array<std::string_view, 23> kExpirations{
    "PT5M", "PT15M", "PT30M", "PT1H", "PT3H", "PT6H", "PT12H", "P1D",
    "P2D",  "P3D",   "P4D",   "P5D",  "P6D",  "P1W",  "P2W",   "P3W",
    "P1M",  "P2M",   "P3M",   "P4M",  "P5M",  "P6M",  "P1Y"};

inline constexpr unsigned kMinWidth = 16;
inline constexpr unsigned kMaxWidth = 10'000;

bool is_expiration(std::string_view value);

struct UploadOptions {
  std::optional<std::string> expiration;  // one of kExpirations
  bool nsfw = false;                      // true sends nsfw=1; false sends nothing
  std::optional<unsigned> width;          // kMinWidth to kMaxWidth
  std::optional<std::string> title, tags, description;  // empty text counts as not set
};

struct FormField {
  std::string name;
  std::string value;
};

// The form fields of the options that are set, in the order expiration, nsfw, width, title,
// tags, description.
std::vector<FormField> option_fields(const UploadOptions& options);

// The `options` member of upload_image for these options: the members that are set.
Json to_json(const UploadOptions& options);

}  // namespace tolva
