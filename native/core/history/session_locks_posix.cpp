#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "session_locks.h"

namespace tolva {
namespace {

// Open file description locks (Linux 3.15 and later): a process's other descriptors of the file
// never let them go early. Elsewhere the classic process locks, on the one descriptor kept here.
#ifdef F_OFD_SETLK
constexpr int kSetLock = F_OFD_SETLK;
#else
constexpr int kSetLock = F_SETLK;
#endif

struct flock byte_of(std::int64_t id, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(id);
  lock.l_len = 1;
  lock.l_pid = 0;  // required 0 for open file description locks
  return lock;
}

}  // namespace

Result<int> SessionLocks::file() {
  if (!fd_) {
    fd_.reset(::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd_) return fail("Cannot open " + path_ + ": " + std::strerror(errno));
  }
  return fd_.get();
}

Result<bool> SessionLocks::take(std::int64_t id) {
  std::lock_guard lock_file(mutex_);
  auto fd = file();
  if (!fd) return std::move(fd).take_error();
  struct flock lock = byte_of(id, F_WRLCK);
  for (;;) {
    if (::fcntl(*fd, kSetLock, &lock) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EACCES) return false;
    return fail("Cannot lock " + path_ + ": " + std::strerror(errno));
  }
}

void SessionLocks::release(std::int64_t id) {
  std::lock_guard lock_file(mutex_);
  if (!fd_) return;
  struct flock lock = byte_of(id, F_UNLCK);
  while (::fcntl(fd_.get(), kSetLock, &lock) != 0 && errno == EINTR) {
  }
}

}  // namespace tolva
