// Folder listings and file kinds, the core's one place that asks the operating system about paths
// (the POSIX version; a Win32 one sits beside it).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "../result.h"

namespace tolva::fs {

// Which real file or folder a path names, whatever the spelling or links on the way.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  auto operator<=>(const FileId&) const = default;
};

enum class FileKind { regular, directory, other };  // other: a pipe, a socket, a device

struct FileStatus {
  FileKind kind;
  FileId id;
  std::uint64_t size = 0;  // bytes, for a regular file
};

// What `path` names, links followed. Nothing when it cannot be reached: missing, a broken link,
// no permission, or a NUL byte in it.
std::optional<FileStatus> status_following_links(const std::string& path);

// The entry names of a folder, "." and ".." left out, in byte order. Nothing when it cannot be
// listed.
std::optional<std::vector<std::string>> list_sorted(const std::string& path);

// What a path named by the user is, or why it cannot be used: the system's description of the
// error (POSIX: strerror's text alone, "No such file or directory"). A folder counts only when it
// can be listed.
Result<FileKind> named_path_kind(const std::string& path);

}  // namespace tolva::fs
