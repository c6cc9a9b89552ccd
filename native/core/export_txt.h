// export_txt: writes the page's finished text to the chosen file, byte for byte.
#pragma once

#include <string>

#include "result.h"

namespace tolva {

// Creates the file or replaces it whole with `content`, unchanged (see fs::ReplaceFile: links are
// written through, a replaced file keeps its permissions, a failure leaves it as it was). Failure
// text: "Failed to save TXT: {reason}", the reason being the system's message,
//   "{system message} (os error {n})", or "Not a regular file".
Result<void> export_txt(const std::string& path, const std::string& content);

}  // namespace tolva
