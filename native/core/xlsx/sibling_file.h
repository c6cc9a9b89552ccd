// A new file in the same folder as a target path, moved onto the target once it is complete, so
// that the target is only ever replaced by a finished file. Removed again if never moved.
#pragma once

#include <string>
#include <utility>

#include "../result.h"

namespace tolva::xlsx {

class SiblingFile {
 public:
  // Creates an empty, uniquely named file next to `target`. The failure text is the system's
  // description of the error.
  static Result<SiblingFile> create(const std::string& target);

  SiblingFile(SiblingFile&& other) noexcept;
  SiblingFile& operator=(SiblingFile&&) = delete;
  ~SiblingFile();

  const std::string& path() const { return path_; }
  // The folder both files are in ("." for a target without one).
  const std::string& folder() const { return folder_; }

  // Flushes the file's content to the disk, then renames it onto the target.
  Result<void> replace_target() &&;

 private:
  SiblingFile(std::string target, std::string folder, std::string path, int fd)
      : target_(std::move(target)), folder_(std::move(folder)), path_(std::move(path)), fd_(fd) {}
  void discard();

  std::string target_;
  std::string folder_;
  std::string path_;
  int fd_ = -1;  // kept open so the content can be flushed after others wrote it by name
};

}  // namespace tolva::xlsx
