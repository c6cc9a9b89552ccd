// Reading a local file that is sent as it is read (an upload's image). The POSIX version; every
// platform's file opening and reading for the core sits here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../result.h"
#include "unique_fd.h"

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
  ReadFile(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

  UniqueFd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace tolva::fs
