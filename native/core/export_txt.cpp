#include "export_txt.h"

#include <utility>

#include "fs/replace_file.h"

namespace tolva {
namespace {

Error save_failure(const std::string& reason) {
  return fail(ErrorCode::export_failed, "Failed to save TXT: " + reason);
}

}  // namespace

Result<void> export_txt(const std::string& path, const std::string& content) {
  // The text goes to a new file beside the target, which it replaces only once it is on the disk;
  // a file in a folder that takes no new file is written in place, as it always could be.
  auto file = fs::ReplaceFile::begin(path, /*in_place_fallback=*/true);
  if (!file) return save_failure(file.error());
  if (auto written = file->write(content); !written) return save_failure(written.error());
  if (auto placed = std::move(*file).commit(); !placed) return save_failure(placed.error());
  return {};
}

}  // namespace tolva
