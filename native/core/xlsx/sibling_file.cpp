/*
 * Creates a temporary file beside a target for others to fill by path, then flushes, closes and
 * renames it over the target. A non-empty path_ means the file is still this object's to delete,
 * and an fd_ of -1 means nothing is left to close.
 */
#include "sibling_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "../os_error.h"

namespace tolva::xlsx {
namespace {

// The folder part of `target` with its trailing separator; empty for a bare name.
std::string folder_of(const std::string& target) {
  std::size_t slash = target.rfind('/');
  return slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
}

std::string random_suffix(std::mt19937_64& generator) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  // sizeof counts the terminating NUL and the bounds are inclusive, so 37 - 2 = 35 is the last
  // character's index.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string out;
  for (int i = 0; i < 10; ++i) out += kChars[pick(generator)];
  return out;
}

}  // namespace

Result<SiblingFile> SiblingFile::create(const std::string& target) {
  if (target.find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  std::string folder = folder_of(target);
  std::mt19937_64 generator(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = folder + ".tolva-" + random_suffix(generator) + ".tmp";
    // Mode 0666 like any new file, so the umask decides the final permissions.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      // A lone "/" is kept, since stripping it would turn the root folder into ".".
      std::string bare = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
      return SiblingFile(target, bare.empty() ? "." : bare, std::move(path), fd);
    }
    if (errno != EEXIST) return fail(os_error_text(errno));
  }
  return fail(os_error_text(EEXIST));
}

SiblingFile::SiblingFile(SiblingFile&& other) noexcept
    : target_(std::move(other.target_)),
      folder_(std::move(other.folder_)),
      path_(std::move(other.path_)),
      fd_(std::exchange(other.fd_, -1)) {
  // A moved-from string may keep its text, and the old object's destructor would then unlink the
  // file.
  other.path_.clear();
}

SiblingFile::~SiblingFile() {
  discard();
}

void SiblingFile::discard() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Result<void> SiblingFile::replace_target() && {
  if (::fsync(fd_) != 0) {
    // Saved first because discard() calls close and unlink, which can overwrite errno.
    int code = errno;
    discard();
    return fail(os_error_text(code));
  }
  // Given up before closing, so that discard() after a failed close does not close the same
  // descriptor number again.
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    int code = errno;
    discard();
    return fail(os_error_text(code));
  }
  if (std::rename(path_.c_str(), target_.c_str()) != 0) {
    int code = errno;
    discard();
    return fail(os_error_text(code));
  }
  path_.clear();
  return {};
}

}  // namespace tolva::xlsx
