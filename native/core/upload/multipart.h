// The multipart/form-data body of one upload: key, format, source (the file) and, for an
// account upload with an album, album_id, in that order, no part with a Content-Type line.
// The file's bytes are not copied: the body is head + file bytes + tail.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva {

struct UploadForm {
  std::string boundary;
  std::string content_type;  // multipart/form-data; boundary=...
  std::string head;          // the key and format parts and the source part's header lines
  std::string tail;          // after the file bytes: the album_id part if any, and the end line
  std::size_t length(std::size_t file_size) const { return head.size() + file_size + tail.size(); }
};

// Backslash before each backslash, double quote, CR and LF; nothing else changes.
std::string escape_form_file_name(std::string_view name);

// `album_id` is sent only when given (the caller decides): unchanged, not trimmed. The boundary is
// drawn afresh and never occurs in any of the values.
UploadForm build_upload_form(std::string_view key, std::string_view file_name,
                             std::string_view file_bytes,
                             const std::optional<std::string>& album_id);

}  // namespace tolva
