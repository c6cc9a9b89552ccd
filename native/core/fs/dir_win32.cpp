// Folder listings and file kinds on Windows. A path's status follows reparse points (symbolic
// links, junctions) to what they name, and gives the file's volume and index as its identity, so a
// walk that meets the same folder again through a junction sees that it has been there.
#include <algorithm>
#include <string_view>

#include "dir.h"
#include "unique_handle.h"
#include "win32.h"

namespace tolva::fs {

std::optional<FileStatus> status_following_links(const std::string& path) {
  auto wide = win32_path(path);
  if (!wide) return std::nullopt;
  // No access asked: only the attributes are read. Backup semantics let a folder be opened too.
  UniqueHandle file(CreateFileW(wide->c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return FileStatus{FileKind::other, FileId{}};
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  FileKind kind =
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::regular;
  return FileStatus{
      kind,
      FileId{info.dwVolumeSerialNumber,
             (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
      kind == FileKind::regular
          ? (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow
          : 0};
}

std::optional<std::vector<std::string>> list_sorted(const std::string& path) {
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  auto wide = win32_path(pattern);
  if (!wide) return std::nullopt;
  WIN32_FIND_DATAW entry;
  UniqueFindHandle find(FindFirstFileExW(wide->c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr,
                                         FIND_FIRST_EX_LARGE_FETCH));
  std::vector<std::string> names;
  if (!find) {
    // A folder with nothing in it at all (a drive's empty root): no "." either.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return names;
    return std::nullopt;
  }
  do {
    std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    // A name that is not valid UTF-16 has no UTF-8 path; the core could not name it.
    if (auto utf8 = narrow(name)) names.push_back(std::move(*utf8));
  } while (FindNextFileW(find.get(), &entry));
  if (GetLastError() != ERROR_NO_MORE_FILES) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

Result<FileKind> named_path_kind(const std::string& path) {
  auto wide = win32_path(path);
  if (!wide) return std::move(wide).take_error();
  DWORD attributes = GetFileAttributesW(wide->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    Error error = win32_failure(code);
    bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    error.code = missing ? ErrorCode::file_missing : ErrorCode::file_unreadable;
    return error;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    auto status = status_following_links(path);
    if (!status) return last_win32_failure();
    return status->kind;
  }
  if (!list_sorted(path)) return last_win32_failure();
  return FileKind::directory;
}

}  // namespace tolva::fs
