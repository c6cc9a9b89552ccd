#include "read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "../os_error.h"

namespace tolva::fs {
namespace {

// A failure to open: a missing file, or one that cannot be read.
Error open_failure(int code) {
  bool missing = code == ENOENT || code == ENOTDIR;
  return fail(missing ? ErrorCode::file_missing : ErrorCode::file_unreadable, os_error_text(code));
}

}  // namespace

Result<ReadFile> ReadFile::open(const std::string& path) {
  // The system would open the file named by the text before a NUL, which is not this path.
  if (path.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  // O_NONBLOCK: opening a named pipe would otherwise wait for a writer, and a blocked open holds
  // a thread of the blocking pool for good.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return open_failure(errno);
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return open_failure(errno);
  if (S_ISDIR(info.st_mode)) return fail(ErrorCode::file_not_regular, os_error_text(EISDIR));
  if (!S_ISREG(info.st_mode) || info.st_size < 0)
    return fail(ErrorCode::file_not_regular, "Not a regular file");
  // A regular file is read like any other from here on.
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
    return open_failure(errno);
  auto stamp = stamp_of(fd);
  if (!stamp) return std::move(stamp).take_error();
  return ReadFile(std::move(fd), *stamp);
}

Result<ReadFile::Stamp> ReadFile::stamp_of(const NativeFile& fd) {
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) return fail(os_error_text(errno));
  Stamp s;
  s.size = static_cast<std::uint64_t>(info.st_size);
  s.modified = info.st_mtim.tv_sec;
  s.modified_fraction = info.st_mtim.tv_nsec;
  s.changed = info.st_ctim.tv_sec;
  s.changed_fraction = info.st_ctim.tv_nsec;
  return s;
}

Result<bool> ReadFile::unchanged() const {
  auto now = stamp_of(fd_);
  if (!now) return std::move(now).take_error();
  return *now == stamp_;
}

Result<std::size_t> ReadFile::read_at(std::uint64_t offset, char* out, std::size_t room) const {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    return fail(os_error_text(EINVAL));
  for (;;) {
    ssize_t n = ::pread(fd_.get(), out, room, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(ErrorCode::file_unreadable, os_error_text(errno));
  }
}

std::FILE* open_stream(const std::string& path, const char* mode) {
  return std::fopen(path.c_str(), mode);
}

}  // namespace tolva::fs
