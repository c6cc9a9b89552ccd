#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <utility>

#include "../os_error.h"

namespace tolva::fs {
namespace {

// As many links as the system itself follows in one path before it gives ELOOP.
constexpr int kMaxLinks = 40;

Error os_failure(int code) {
  return fail(os_error_text(code));
}

// The folder part of `path` with its trailing separator; empty for a bare name.
std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The link's own text; `size` is the length lstat gave (0 for some kernel files, so it only
// seeds the buffer).
Result<std::string> read_link(const std::string& link, off_t size) {
  std::string text(static_cast<std::size_t>(size > 0 ? size : 256) + 1, '\0');
  for (;;) {
    ssize_t n = ::readlink(link.c_str(), text.data(), text.size());
    if (n < 0) return os_failure(errno);
    if (static_cast<std::size_t>(n) < text.size()) {
      text.resize(static_cast<std::size_t>(n));
      return text;
    }
    text.resize(text.size() * 2);  // changed since lstat: read it again with more room
  }
}

struct Resolved {
  std::string path;
  bool exists = false;
};

// Follows `path` through symbolic links to what they name: an existing entry that is not a link
// or a name that does not exist yet.
Result<Resolved> follow_links(const std::string& path) {
  Resolved out{path, false};
  for (int links = 0;; ++links) {
    struct stat st;
    if (::lstat(out.path.c_str(), &st) != 0) {
      if (errno == ENOENT) return out;  // a new file, or a folder on the way that is missing
      return os_failure(errno);
    }
    if (!S_ISLNK(st.st_mode)) {
      out.exists = true;
      return out;
    }
    if (links == kMaxLinks) return os_failure(ELOOP);
    auto text = read_link(out.path, st.st_size);
    if (!text) return std::move(text).take_error();
    if (text->empty()) return os_failure(ENOENT);
    out.path = text->front() == '/' ? std::move(*text) : folder_of(out.path) + *text;
  }
}

// Opens the existing `target` for writing without changing it, which is the system's own answer
// to whether it may be written. Never waits on what is not a regular file: that was refused before
// by its type, and O_NONBLOCK keeps one put in its place meanwhile from holding the call.
Result<UniqueFd> open_for_writing(const std::string& target) {
  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
  UniqueFd fd(::open(target.c_str(), kFlags | O_NONBLOCK));
  if (!fd && errno == EWOULDBLOCK) {
    // A regular file answers so only while another program holds a lease on it. The system asks
    // that program to let go and lets this open wait until it does, for a time it bounds itself.
    fd.reset(::open(target.c_str(), kFlags));
  }
  if (!fd) return os_failure(errno);
  return fd;
}

}  // namespace

Result<ReplaceFile> ReplaceFile::begin(const std::string& path, bool in_place_fallback) {
  if (path.find('\0') != std::string::npos) return os_failure(EINVAL);
  if (path.empty()) return os_failure(ENOENT);
  auto resolved = follow_links(path);
  if (!resolved) return std::move(resolved).take_error();

  ReplaceFile file;
  file.target_ = std::move(resolved->path);
  UniqueFd target_fd;
  if (resolved->exists) {
    struct stat st;
    if (::stat(file.target_.c_str(), &st) != 0) return os_failure(errno);
    if (S_ISDIR(st.st_mode)) return os_failure(EISDIR);
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
    auto writable = open_for_writing(file.target_);
    if (!writable) return std::move(writable).take_error();
    if (::fstat(writable->get(), &st) != 0) return os_failure(errno);
    if (!S_ISREG(st.st_mode)) return fail(std::string(kNotRegularFile));
    file.replaces_ = true;
    file.kept_ = KeptAttributes{static_cast<mode_t>(st.st_mode & 07777), st.st_uid, st.st_gid};
    target_fd = std::move(*writable);
  }

  std::string folder = folder_of(file.target_);
  file.folder_ = folder.empty()       ? "."
                 : folder.size() == 1 ? folder
                                      : folder.substr(0, folder.size() - 1);
  // A new file gets 0666 less the umask, as any program's new file does. One that replaces a file
  // stays private to its writer until commit gives it the old file's permissions.
  mode_t create_mode = file.replaces_ ? 0600 : 0666;
  std::mt19937_64 generator(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = folder + ".tolva-" + random_suffix(generator) + ".tmp";
    file.fd_.reset(
        ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, create_mode));
    if (file.fd_) {
      file.temp_path_ = std::move(temp);
      return file;
    }
    if (errno == EEXIST) continue;
    int code = errno;
    if (in_place_fallback && target_fd && (code == EACCES || code == EPERM)) {
      if (::ftruncate(target_fd.get(), 0) != 0) return os_failure(errno);
      file.fd_ = std::move(target_fd);
      file.in_place_ = true;
      return file;
    }
    return os_failure(code);
  }
  return os_failure(EEXIST);
}

ReplaceFile::~ReplaceFile() {
  fd_.reset();
  if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

Result<void> ReplaceFile::write(std::string_view bytes) {
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<void> ReplaceFile::commit() && {
  if (in_place_) {
    if (::fsync(fd_.get()) != 0) return os_failure(errno);
    if (int code = fd_.close(); code != 0) return os_failure(code);
    return {};
  }
  if (replaces_) {
    struct stat st;
    if (::fstat(fd_.get(), &st) != 0) return os_failure(errno);
    // Before the mode: a change of owner clears the set-user-ID and set-group-ID bits. Only a
    // privileged writer may give a file away; anyone else's file becomes theirs, as it would by
    // any editor that saves this way.
    if ((st.st_uid != kept_.uid || st.st_gid != kept_.gid) &&
        ::fchown(fd_.get(), kept_.uid, kept_.gid) != 0 && errno != EPERM) {
      return os_failure(errno);
    }
    if (::fchmod(fd_.get(), kept_.mode) != 0) return os_failure(errno);
  }
  if (::fsync(fd_.get()) != 0) return os_failure(errno);
  if (int code = fd_.close(); code != 0) return os_failure(code);
  if (std::rename(temp_path_.c_str(), target_.c_str()) != 0) return os_failure(errno);
  temp_path_.clear();

  // The rename itself is on the disk only once the folder is. A folder that may be written but not
  // read cannot be opened to flush it; the file is in place all the same.
  UniqueFd folder(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder && ::fsync(folder.get()) != 0 && errno != EINVAL) return os_failure(errno);
  return {};
}

}  // namespace tolva::fs
