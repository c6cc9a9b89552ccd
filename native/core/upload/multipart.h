// The multipart/form-data body of one upload: key, format, source (the file, or an address as
// text) and, for an account upload with an album, album_id, then the upload options that are set,
// in that order, no part with a Content-Type line. The file's bytes are not part of it: the body
// is head + file bytes + tail, the file read as it is sent; an address upload's body is head +
// tail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload_options.h"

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
// drawn afresh and never occurs in the key, the file name or the album id. The file's bytes are
// not searched (they are not read before they are sent): the boundary's 128 random bits make a
// chance match with any file's bytes out of reach.
UploadForm build_upload_form(std::string_view key, std::string_view file_name,
                             const std::optional<std::string>& album_id,
                             const std::vector<FormField>& options = {});

// The same form with the address as the source part's text (the service fetches it), no file.
UploadForm build_address_form(std::string_view key, std::string_view address,
                              const std::optional<std::string>& album_id,
                              const std::vector<FormField>& options);

}  // namespace tolva
