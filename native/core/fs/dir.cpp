/*
 * Tells what a path leads to and what a folder holds, over POSIX stat and opendir. The first two
 * functions answer a failure with an empty optional and no reason, which suits a walk that skips
 * what it cannot read; named_path_kind passes the system's reason on.
 */
#include "dir.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "../c_handle.h"

namespace tolva::fs {
namespace {

using DirHandle = CHandle<DIR, closedir>;

bool has_nul(const std::string& path) {
  return path.find('\0') != std::string::npos;
}

}  // namespace

std::optional<FileStatus> status_following_links(const std::string& path) {
  struct stat st;
  // c_str() is read up to the first NUL, so stat would otherwise look at a shorter, different
  // path.
  if (has_nul(path) || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileKind kind = S_ISREG(st.st_mode)   ? FileKind::regular
                  : S_ISDIR(st.st_mode) ? FileKind::directory
                                        : FileKind::other;
  // Device and inode together identify the file, so two links to one file give equal ids.
  return FileStatus{
      kind, FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)},
      kind == FileKind::regular ? static_cast<std::uint64_t>(st.st_size) : 0};
}

std::optional<std::vector<std::string>> list_sorted(const std::string& path) {
  if (has_nul(path)) return std::nullopt;
  DirHandle dir(opendir(path.c_str()));
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  // std::string compares as unsigned bytes (char_traits<char>::compare uses memcmp).
  std::sort(names.begin(), names.end());
  return names;
}

Result<FileKind> named_path_kind(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // ENOTDIR is also a missing file: "a.txt/b" cannot exist while a.txt is a regular file.
    bool missing = errno == ENOENT || errno == ENOTDIR;
    return fail(missing ? ErrorCode::file_missing : ErrorCode::file_unreadable,
                std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return S_ISREG(st.st_mode) ? FileKind::regular : FileKind::other;
  // Opened only to learn whether it can be: stat also succeeds on a folder the user may not list.
  DirHandle dir(opendir(path.c_str()));
  if (!dir) return fail(ErrorCode::file_unreadable, std::strerror(errno));
  return FileKind::directory;
}

}  // namespace tolva::fs
