// Replacing a file's content whole on Windows: the temporary file beside the target, flushed, then
// MoveFileExW over the target with write-through, so the rename is on the disk when it returns.
//
// Links (symbolic links, junctions on the way) are followed to the file they name, which gets the
// new content. A replaced file keeps its hidden, system, archive and not-indexed attributes; its
// security comes from its folder, as a new file's does. Reserved device names (NUL, CON, COM1,
// ...) and anything else that is not a file on a disk are refused unopened or before a byte is
// written.
#include <algorithm>
#include <random>
#include <utility>

#include "../paths.h"
#include "replace_file.h"
#include "win32.h"

namespace tolva::fs {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kKeptAttributes = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                  FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The folder part of `path` with its trailing separator; empty for a bare name. A drive's own
// folder ("C:name") keeps its "C:".
std::string folder_of(const std::string& path) {
  std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string::npos) return path.substr(0, slash + 1);
  if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
  return std::string();
}

// The path of the file `handle` is open on, reparse points resolved.
Result<std::string> final_path(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (size == 0) return last_win32_failure();
    if (size < path.size()) {
      path.resize(size);
      return caller_path(std::move(path));
    }
    path.resize(size + 1);
  }
}

}  // namespace

Result<ReplaceFile> ReplaceFile::begin(const std::string& path, bool in_place_fallback) {
  if (path.empty()) return win32_failure(ERROR_PATH_NOT_FOUND);
  // CreateFileW would open the device these name, whatever the folder before them.
  if (auto name = paths::file_name(path); name && paths::is_reserved_device_name(*name))
    return fail(std::string(kNotRegularFile));
  auto wide = win32_path(path);
  if (!wide) return std::move(wide).take_error();

  ReplaceFile file;
  file.target_ = path;
  NativeFile target;
  WIN32_FILE_ATTRIBUTE_DATA attributes;
  bool exists = GetFileAttributesExW(wide->c_str(), GetFileExInfoStandard, &attributes) != 0;
  if (!exists) {
    DWORD code = GetLastError();
    // A name that does not exist yet makes a new file; a folder on the way that is missing fails
    // below, when the temporary file cannot be made there.
    if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) return win32_failure(code);
  } else if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return fail("Is a directory");
  } else if (attributes.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    // What opening it for writing answers on Windows; said here, before anything is opened, so
    // that it holds for every account (a privileged one may write past the attribute elsewhere).
    return win32_failure(ERROR_ACCESS_DENIED);
  } else {
    // Opening for writing without changing anything is the system's own answer to whether the
    // file may be written. Links are followed; the handle then says where they lead.
    target.reset(CreateFileW(wide->c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!target) {
      DWORD code = GetLastError();
      // A link whose target does not exist: the file it names is made.
      if (code != ERROR_FILE_NOT_FOUND) return win32_failure(code);
    } else {
      if (GetFileType(target.get()) != FILE_TYPE_DISK) return fail(std::string(kNotRegularFile));
      BY_HANDLE_FILE_INFORMATION info;
      if (!GetFileInformationByHandle(target.get(), &info)) return last_win32_failure();
      if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail("Is a directory");
      auto resolved = final_path(target.get());
      if (!resolved) return std::move(resolved).take_error();
      file.target_ = std::move(*resolved);
      file.replaces_ = true;
      file.kept_.attributes = info.dwFileAttributes & kKeptAttributes;
    }
  }

  std::string folder = folder_of(file.target_);
  file.folder_ = folder.empty()       ? "."
                 : folder.size() <= 3 ? folder
                                      : folder.substr(0, folder.size() - 1);
  std::mt19937_64 generator(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + ".tolva-" + random_suffix(generator) + ".tmp";
    auto wide_temp = win32_path(temp);
    if (!wide_temp) return std::move(wide_temp).take_error();
    // Shared, so that a writer that opens the file by name can write it while it is held here.
    file.fd_.reset(CreateFileW(wide_temp->c_str(), GENERIC_READ | GENERIC_WRITE, kShareAll, nullptr,
                               CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.fd_) {
      file.temp_path_ = std::move(temp);
      return file;
    }
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
    if (in_place_fallback && target && code == ERROR_ACCESS_DENIED) {
      LARGE_INTEGER zero{};
      if (!SetFilePointerEx(target.get(), zero, nullptr, FILE_BEGIN) || !SetEndOfFile(target.get()))
        return last_win32_failure();
      file.fd_ = std::move(target);
      file.in_place_ = true;
      return file;
    }
    return win32_failure(code);
  }
  return win32_failure(ERROR_FILE_EXISTS);
}

ReplaceFile::~ReplaceFile() {
  fd_.reset();
  if (temp_path_.empty()) return;
  if (auto wide = win32_path(temp_path_)) DeleteFileW(wide->c_str());
}

Result<void> ReplaceFile::write(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(fd_.get(), data, chunk, &written, nullptr)) return last_win32_failure();
    data += written;
    left -= written;
  }
  return {};
}

Result<void> ReplaceFile::commit() && {
  if (in_place_) {
    if (!FlushFileBuffers(fd_.get())) return last_win32_failure();
    if (DWORD code = fd_.close(); code != 0) return win32_failure(code);
    return {};
  }
  if (replaces_ && kept_.attributes != 0) {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = kept_.attributes;
    if (!SetFileInformationByHandle(fd_.get(), FileBasicInfo, &basic, sizeof basic))
      return last_win32_failure();
  }
  if (!FlushFileBuffers(fd_.get())) return last_win32_failure();
  if (DWORD code = fd_.close(); code != 0) return win32_failure(code);
  auto from = win32_path(temp_path_);
  if (!from) return std::move(from).take_error();
  auto to = win32_path(target_);
  if (!to) return std::move(to).take_error();
  if (!MoveFileExW(from->c_str(), to->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_win32_failure();
  temp_path_.clear();
  return {};
}

}  // namespace tolva::fs
