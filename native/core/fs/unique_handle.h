// The owners of Win32 handles, of the same shape as UniqueFd: each closes its handle once, on
// destruction or reset. Every place in the core that opens a file, or a folder listing, on Windows
// holds the handle in one of these.
#pragma once

#include <windows.h>

#include <utility>

namespace tolva::fs {

template <class Traits>
class BasicUniqueHandle {
 public:
  BasicUniqueHandle() = default;
  explicit BasicUniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  BasicUniqueHandle(BasicUniqueHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  BasicUniqueHandle& operator=(BasicUniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, INVALID_HANDLE_VALUE));
    return *this;
  }
  BasicUniqueHandle(const BasicUniqueHandle&) = delete;
  BasicUniqueHandle& operator=(const BasicUniqueHandle&) = delete;
  ~BasicUniqueHandle() { reset(); }

  HANDLE get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }

  // Gives the handle up without closing it.
  [[nodiscard]] HANDLE release() noexcept { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

  // Closes the handle held (keeping the thread's last error as it was) and holds `handle` instead.
  void reset(HANDLE handle = INVALID_HANDLE_VALUE) noexcept {
    if (handle_ != INVALID_HANDLE_VALUE) {
      DWORD saved = GetLastError();
      Traits::close(handle_);
      SetLastError(saved);
    }
    handle_ = handle;
  }

  // Closes the handle and reports the close's own failure: 0, or the system's error code.
  DWORD close() noexcept {
    if (handle_ == INVALID_HANDLE_VALUE) return 0;
    return Traits::close(std::exchange(handle_, INVALID_HANDLE_VALUE)) ? 0 : GetLastError();
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

struct FileHandleTraits {
  static bool close(HANDLE handle) noexcept { return CloseHandle(handle) != 0; }
};
struct FindHandleTraits {
  static bool close(HANDLE handle) noexcept { return FindClose(handle) != 0; }
};

// CreateFileW's handles (files, folders, devices).
using UniqueHandle = BasicUniqueHandle<FileHandleTraits>;
// FindFirstFileExW's folder listings.
using UniqueFindHandle = BasicUniqueHandle<FindHandleTraits>;

}  // namespace tolva::fs
