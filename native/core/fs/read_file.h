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

  // Reads up to `room` bytes at `offset` into `out`: the count read, 0 at the end of the file.
  // The failure text is the system's description of the error.
  Result<std::size_t> read_at(std::uint64_t offset, char* out, std::size_t room) const;

 private:
  ReadFile(NativeFile fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  NativeFile fd_;
  std::uint64_t size_ = 0;
};

// A stdio stream on `path`, for a small file read whole: fopen on POSIX, _wfopen (the UTF-8 path
// widened) on Windows. Null on failure, errno saying why.
std::FILE* open_stream(const std::string& path, const char* mode);

}  // namespace tolva::fs
