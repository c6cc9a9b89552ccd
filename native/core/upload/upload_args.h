// The argument records of upload_image and cancel_upload and their decoders, in the fixed
// decoding order.
#pragma once

#include <optional>
#include <string>

#include "../json.h"
#include "../result.h"
#include "upload_options.h"

namespace tolva {

struct UploadArgs {
  std::string file_path;  // empty for an address upload
  std::string api_url;
  std::string api_key;
  std::optional<std::string> album_id;
  bool is_guest = false;
  // Names the upload for cancel_upload and in its events; none: no events, no cancelling.
  std::optional<std::string> request_id;
  unsigned max_attempts = 3;  // tries in all, 1 to 10; 1: no automatic retry
  // With a request_id: an uploadStarted event each time a try takes its permit.
  bool report_start = false;
  // An address for the service to fetch, instead of a file (exactly one of the two is given).
  std::optional<std::string> source_url;
  UploadOptions options;       // none set when absent or null
  bool keep_location = false;  // false: location tags are removed from the bytes sent
  // The account as the page knows it, stored in the upload's history record as given.
  std::optional<std::string> account_id;
  std::optional<std::string> account_name;
  bool history = true;         // false: no record is written
  bool skip_uploaded = false;  // true: a stored success for the same content is reused
};

struct CancelUploadArgs {
  std::string request_id;
};

Result<UploadArgs> decode_upload_args(const Json& args);
Result<CancelUploadArgs> decode_cancel_upload_args(const Json& args);

}  // namespace tolva
