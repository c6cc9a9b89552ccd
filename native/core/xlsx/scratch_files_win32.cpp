// The workbook's scratch files on Windows: the library's own, in the folder it is given. Its
// unchecked writes to them are not seen here; a full disk shows when the package itself is
// written or moved into place.
#include "scratch_files.h"

namespace tolva::xlsx {

void watch_scratch_writes() {}

int failed_scratch_write() {
  return 0;
}

LibraryQuiet::LibraryQuiet() = default;
LibraryQuiet::~LibraryQuiet() = default;
bool scratch_files_closed_here() {
  return false;
}

void close_scratch_files() {}

}  // namespace tolva::xlsx
