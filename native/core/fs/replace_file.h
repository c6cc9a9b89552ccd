// Replacing a file's content whole. The new content goes to a temporary file beside the file it
// replaces and is renamed over it only once complete and flushed, so a failure at any point (a
// full disk above all) leaves the old file as it was and no temporary file behind.
//
// replace_file.cpp is the POSIX version, replace_file_win32.cpp the Windows one; the platform's
// file access for both exports lives there and nowhere else.
#pragma once

#include <random>
#include <string>
#include <string_view>
#include <utility>

#include "../result.h"
#include "native_file.h"

namespace tolva::fs {

// The reason given for a target that exists but is neither a regular file nor a folder: a named
// pipe, a socket, a device. Such a target is never opened.
inline constexpr std::string_view kNotRegularFile = "Not a regular file";

class ReplaceFile {
 public:
  // Prepares to replace `path`. Symbolic links are followed to the file they name (a relative link
  // target is read from the link's own folder), so that file gets the new content and the links
  // stay links; a link that names nothing yet makes that file. Refused with the reason alone as the
  // failure text: a folder (the system's "Is a directory"), anything else that is not a regular
  // file (kNotRegularFile), a file that may not be written and a folder that takes no new file
  // (the system's description of the error).
  //
  // With `in_place_fallback`, an existing file in a folder that takes no new file (its permissions
  // let the file be written but not the folder) is written in place instead: truncated, then
  // written. That keeps such a file writable as it always was, at the price of the old content
  // on a failure; only for a writer that writes through write(), never by name.
  static Result<ReplaceFile> begin(const std::string& path, bool in_place_fallback = false);

  // The moved-from object keeps no temporary file to remove.
  ReplaceFile(ReplaceFile&& other) noexcept
      : target_(std::move(other.target_)),
        folder_(std::move(other.folder_)),
        temp_path_(std::exchange(other.temp_path_, {})),
        fd_(std::move(other.fd_)),
        in_place_(other.in_place_),
        replaces_(other.replaces_),
        kept_(other.kept_) {}
  ReplaceFile& operator=(ReplaceFile&&) = delete;
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~ReplaceFile();

  // The file that will be replaced, links followed.
  const std::string& target() const { return target_; }
  // The temporary file (empty when written in place), for a writer that opens its file by name; it
  // replaces the target intact, whoever wrote it.
  const std::string& temp_path() const { return temp_path_; }
  // The folder both are in ("." for a target named without one), for a writer's scratch files.
  const std::string& folder() const { return folder_; }

  // Appends `bytes` to the temporary file.
  Result<void> write(std::string_view bytes);

  // Gives the temporary file the replaced file's permission bits and owner (where the system lets
  // it; a new file keeps 0666 less the umask), flushes it to the disk, renames it over the target
  // and flushes the folder.
  Result<void> commit() &&;

 private:
  ReplaceFile() = default;

  std::string target_;
  std::string folder_;
  std::string temp_path_;  // empty once renamed or given up
  NativeFile fd_;          // kept open so a file written by name can be flushed
  bool in_place_ = false;  // fd_ is the target itself, truncated
  bool replaces_ = false;  // the target exists; then kept_ is what it had
  KeptAttributes kept_;
};

// Ten random letters and digits, for a temporary file's name.
inline std::string random_suffix(std::mt19937_64& generator) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string out;
  for (int i = 0; i < 10; ++i) out += kChars[pick(generator)];
  return out;
}

}  // namespace tolva::fs
