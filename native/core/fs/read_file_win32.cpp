// Reading an upload's file on Windows: wide-character paths, positional reads of one handle.
#include <algorithm>
#include <cerrno>
#include <limits>

#include "read_file.h"
#include "win32.h"

namespace tolva::fs {

Result<ReadFile> ReadFile::open(const std::string& path) {
  auto wide = win32_path(path);
  if (!wide) return std::move(wide).take_error();
  // Others may go on reading, writing, renaming or deleting the file meanwhile, as they may on
  // POSIX; a length that moves is caught as the file is sent. Opening a pipe or a device answers
  // at once, and backup semantics let a folder be opened so that it is told apart.
  UniqueHandle file(CreateFileW(
      wide->c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    DWORD code = GetLastError();
    Error error = win32_failure(code);
    bool missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
                   code == ERROR_INVALID_NAME;
    error.code = missing ? ErrorCode::file_missing : ErrorCode::file_unreadable;
    return error;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    return fail(ErrorCode::file_not_regular, "Not a regular file");
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) return last_win32_failure();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) 
    return fail(ErrorCode::file_not_regular, "Is a directory");
  auto stamp = stamp_of(file);
  if (!stamp) return std::move(stamp).take_error();
  return ReadFile(std::move(file), *stamp);
}

Result<ReadFile::Stamp> ReadFile::stamp_of(const NativeFile& file) {
  FILE_BASIC_INFO times;
  FILE_STANDARD_INFO standard;
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &times, sizeof times) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard))
    return last_win32_failure();
  Stamp s;
  s.size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
  s.modified = times.LastWriteTime.QuadPart;  // 100 ns units
  s.changed = times.ChangeTime.QuadPart;
  return s;
}

Result<bool> ReadFile::unchanged() const {
  auto now = stamp_of(fd_);
  if (!now) return std::move(now).take_error();
  return *now == stamp_;
}

Result<std::size_t> ReadFile::read_at(std::uint64_t offset, char* out, std::size_t room) const {
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD got = 0;
  if (!::ReadFile(fd_.get(), out, want, &got, &at)) {
    DWORD code = GetLastError();
    if (code == ERROR_HANDLE_EOF) return std::size_t{0};
    return win32_failure(code);
  }
  return static_cast<std::size_t>(got);
}

std::FILE* open_stream(const std::string& path, const char* mode) {
  auto wide = win32_path(path);
  auto wide_mode = widen(mode);
  if (!wide || !wide_mode) {
    errno = EINVAL;
    return nullptr;
  }
  return _wfopen(wide->c_str(), wide_mode->c_str());
}

}  // namespace tolva::fs
