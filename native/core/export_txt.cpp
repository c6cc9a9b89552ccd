#include "export_txt.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include <utility>

#include "os_error.h"

namespace tolva {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

Error save_failure(int code) {
  return fail("Failed to save TXT: " + os_error_text(code));
}

}  // namespace

Result<void> export_txt(const std::string& path, const std::string& content) {
  if (path.find('\0') != std::string::npos) return save_failure(EINVAL);
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return save_failure(errno);
  const char* data = content.data();
  std::size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return save_failure(errno);
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::close(fd.release()) != 0) return save_failure(errno);
  return {};
}

}  // namespace tolva
