// Reading a local file that is sent as it is read (an upload's image): read_file.cpp on POSIX,
// read_file_win32.cpp on Windows; every platform's file opening and reading for the core sits here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "../result.h"
#include "native_file.h"

namespace tolva::fs {

// A regular file open for reading, with the size it had when it was opened.
class ReadFile {
 public:
  // Opens `path` without waiting: a named pipe with no writer or a device answers at once, and
  // anything but a regular file (or a link to one) is refused with "Not a regular file". Other
  // failure texts are the system's description of the error (a folder: "Is a directory").
  static Result<ReadFile> open(const std::string& path);

  std::uint64_t size() const { return size_; }

  // Whether the file still has the size and the times (of its last change of content, and of
  // anything about it) that it had when it was opened: a write to it since then changes one of
  // them. The failure text is the system's description of the error.
  Result<bool> unchanged() const;

  // Reads up to `room` bytes at `offset` into `out`: the count read, 0 at the end of the file.
  // The failure text is the system's description of the error.
  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t room) const;

 private:
  // What unchanged() compares: the size, and the two times as the system gives them.
  struct Stamp {
    std::uint64_t size = 0;
    std::int64_t modified = 0, modified_fraction = 0;
    std::int64_t changed = 0, changed_fraction = 0;
    bool operator==(const Stamp&) const = default;
  };
  static Result<Stamp> stamp_of(const NativeFile& fd);

  ReadFile(NativeFile fd, Stamp stamp) : fd_(std::move(fd)), size_(stamp.size), stamp_(stamp) {}

  NativeFile fd_;
  std::uint64_t size_ = 0;
  Stamp stamp_;
};

// A stdio stream on `path`, for a small file read whole: fopen on POSIX, _wfopen (the UTF-8 path
// widened) on Windows. Null on failure, errno saying why.
std::FILE* open_stream(const std::string& path, const char* mode);

}  // namespace tolva::fs
