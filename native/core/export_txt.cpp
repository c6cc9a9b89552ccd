#include "export_txt.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "fs/unique_fd.h"
#include "os_error.h"

namespace tolva {
namespace {

Error save_failure(int code) {
  return fail("Failed to save TXT: " + os_error_text(code));
}

}  // namespace

Result<void> export_txt(const std::string& path, const std::string& content) {
  if (path.find('\0') != std::string::npos) return save_failure(EINVAL);
  fs::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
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
  if (int code = fd.close(); code != 0) return save_failure(code);
  return {};
}

}  // namespace tolva
