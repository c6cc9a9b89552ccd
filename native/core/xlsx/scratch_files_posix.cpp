// The workbook's scratch files on POSIX: unnamed files in the folder the library is given, behind
// a stdio stream of our own whose writes are checked.
#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "../fs/unique_fd.h"
#include "scratch_files.h"

namespace tolva::xlsx {
namespace {

// The first failed write to a scratch file during the save on this thread: 0, or its errno.
thread_local int scratch_write_error = 0;
// LibraryQuiet guards alive on this thread.
thread_local int quiet_depth = 0;

// A scratch file as a stdio stream of our own, so that its writes are checked.
struct Scratch {
  fs::UniqueFd fd;
  FILE* stream = nullptr;
};

// The scratch streams of this thread that the library has not closed yet.
thread_local std::vector<Scratch*> open_scratch;

ssize_t scratch_read(void* cookie, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(static_cast<Scratch*>(cookie)->fd.get(), buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

ssize_t scratch_write(void* cookie, const char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(static_cast<Scratch*>(cookie)->fd.get(), data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (scratch_write_error == 0) scratch_write_error = n < 0 ? errno : EIO;
      return 0;  // the stream's sign of a failed write
    }
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(size);
}

int scratch_seek(void* cookie, off64_t* offset, int whence) {
  off64_t at = ::lseek64(static_cast<Scratch*>(cookie)->fd.get(), *offset, whence);
  if (at < 0) return -1;
  *offset = at;
  return 0;
}

int scratch_close(void* cookie) {
  auto* scratch = static_cast<Scratch*>(cookie);
  int code = scratch->fd.close();
  std::erase(open_scratch, scratch);
  delete scratch;
  return code == 0 ? 0 : -1;
}

// An unnamed file in `folder`, gone once closed.
fs::UniqueFd unnamed_file(const std::string& folder) {
  fs::UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd || (errno != EOPNOTSUPP && errno != EISDIR)) return fd;
  std::string name = folder + "/.tolva-scratch-XXXXXX";  // a file system without O_TMPFILE
  fd.reset(::mkostemp(name.data(), O_CLOEXEC));
  if (fd) ::unlink(name.c_str());
  return fd;
}

}  // namespace

void watch_scratch_writes() {
  scratch_write_error = 0;
}

int failed_scratch_write() {
  return scratch_write_error;
}

LibraryQuiet::LibraryQuiet() {
  ++quiet_depth;
}
LibraryQuiet::~LibraryQuiet() {
  --quiet_depth;
}

namespace {
bool library_quiet() {
  return quiet_depth > 0;
}
}  // namespace

bool scratch_files_closed_here() {
  return true;
}

void close_scratch_files() {
  std::vector<Scratch*> left = open_scratch;
  for (Scratch* scratch : left) std::fclose(scratch->stream);  // scratch_close forgets it
}

}  // namespace tolva::xlsx

// The library stages each part of the package in a scratch stream from lxw_tmpfile() and copies
// it into the package without checking one write to it: on a full disk a part is cut short and
// the save still succeeds. The library calls lxw_tmpfile through the dynamic linker, so this
// definition takes the place of its own: the same kind of unnamed file in the same folder, behind
// a stream that records a failed write for save() to report.
extern "C" FILE* lxw_tmpfile(char* tmpdir) {
  auto* scratch = new tolva::xlsx::Scratch{
      tolva::xlsx::unnamed_file(tmpdir ? std::string(tmpdir) : std::string(P_tmpdir))};
  if (!scratch->fd) {
    int code = errno;
    delete scratch;
    errno = code;
    return nullptr;
  }
  cookie_io_functions_t io{tolva::xlsx::scratch_read, tolva::xlsx::scratch_write,
                           tolva::xlsx::scratch_seek, tolva::xlsx::scratch_close};
  FILE* stream = ::fopencookie(scratch, "w+", io);
  if (!stream) {
    delete scratch;
    return nullptr;
  }
  scratch->stream = stream;
  tolva::xlsx::open_scratch.push_back(scratch);
  return stream;
}

#ifdef __GLIBC__
// The library prints its errors and warnings with fprintf(stderr, ...), which a fortified build
// (Debian's) calls as __fprintf_chk through the dynamic linker: this definition takes its place
// for every caller of the program. It passes everything on unchanged, except what is written to
// standard error on a thread that has a LibraryQuiet alive, that is, from within the library.
extern "C" int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args);

extern "C" int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  if (stream == stderr && tolva::xlsx::library_quiet()) return 0;
  va_list args;
  va_start(args, format);
  int written = __vfprintf_chk(stream, flag, format, args);
  va_end(args);
  return written;
}
#endif
