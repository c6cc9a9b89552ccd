// The records read from the service's answer, and the strict reader that maps an answer body
// onto them. Reading never fails partially: either every record is read or the answer is
// unreadable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva {

struct CheveretoSizeInfo {
  std::string url;
};

struct CheveretoImage {
  std::string url;
  std::optional<std::string> url_viewer;
  std::optional<std::string> id_encoded;
  std::optional<CheveretoSizeInfo> medium;
  std::optional<CheveretoSizeInfo> thumb;
};

struct CheveretoError {
  std::string message;
};

struct CheveretoResponse {
  std::optional<CheveretoImage> image;
  std::optional<CheveretoError> error;
};

// `text` is the body already decoded as UTF-8. Nothing when the answer is unreadable: not exactly
// one JSON value, a record that is not an object (or an array of the record's length), a required
// string missing or not a string, an optional string of another type, or a record key named twice
// in one object. Keys that are not the records' are skipped whatever they hold. A `medium` or
// `thumb` record whose `url` is null reads as an absent variant: the service sends such records,
// all members null, when it made no variant of that size.
std::optional<CheveretoResponse> read_answer(std::string_view text);

}  // namespace tolva
