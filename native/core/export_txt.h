// export_txt: writes the page's finished text to the chosen file, byte for byte.
#pragma once

#include <string>

#include "result.h"

namespace tolva {

// Creates or truncates the file and writes `content` unchanged. Failure text:
//   "Failed to save TXT: {system message} (os error {n})"
Result<void> export_txt(const std::string& path, const std::string& content);

}  // namespace tolva
