// upload_image: uploads one local file to the image service and answers with an UploadResult.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "../command_args.h"
#include "../json.h"
#include "../services.h"
#include "gate.h"

namespace tolva {

struct UploadResult {
  std::string file_path;
  std::string file_name;
  bool success = false;
  std::optional<std::string> url;
  std::optional<std::string> url_viewer;
  std::optional<std::string> medium_url;
  std::optional<std::string> thumb_url;
  std::optional<std::string> error;
};

// The page-facing object, its eight keys always present and in this order.
Json to_json(const UploadResult& result);

// Never fails: every problem is a result with success false. `done` may run on any thread.
// `place` is the call's place in upload_gate()'s line, taken when the call was received: the
// upload is admitted in that turn, and a call refused before it needs a permit gives it up.
void upload_image(UploadArgs args, Services& services, UploadGate::Place place,
                  std::function<void(UploadResult)> done);

// Request bytes sent so far by every upload of this process (for progress displays).
std::uint64_t upload_bytes_sent();

}  // namespace tolva
