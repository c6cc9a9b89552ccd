// The library stages each part of a workbook in a scratch file before it goes into the package.
// Where the platform lets the program give the library those files itself (POSIX), their writes
// are checked, so that a part cut short by a full disk fails the save instead of going into the
// package truncated; elsewhere the library's own scratch files are used and nothing is recorded.
#pragma once

namespace tolva::xlsx {

// Forgets earlier failures of this thread's scratch writes; called as a save starts.
void watch_scratch_writes();

// The first scratch write of this thread that failed since then: 0, or its errno value.
int failed_scratch_write();

// While one lives, what the library would print on standard error from this thread ("[ERROR]
// [packager.c:...]" lines on a full disk, "[WARNING]" lines) is dropped: every failure reaches
// the caller as a result, and the terminal is the user's. Where the library's output cannot be
// taken (Windows, statically linked) it does nothing.
class LibraryQuiet {
 public:
  LibraryQuiet();
  ~LibraryQuiet();
  LibraryQuiet(const LibraryQuiet&) = delete;
  LibraryQuiet& operator=(const LibraryQuiet&) = delete;
};
// Whether close_scratch_files() closes what the library leaves open (POSIX).
bool scratch_files_closed_here();

// Closes this thread's scratch files that the library left open once its workbook is gone: with
// its rows written out as they come, it keeps the worksheet's scratch file open when a save fails
// or the sheet has no rows (a file descriptor and the rows' disk space, every time).
void close_scratch_files();

}  // namespace tolva::xlsx
