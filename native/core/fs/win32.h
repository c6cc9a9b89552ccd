// What the core's Win32 file access shares: UTF-8 paths at the core's boundary turned into the
// wide-character paths the system takes, and the system's error descriptions as failure texts.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "../result.h"

namespace tolva::fs {

// UTF-8 to UTF-16; nothing when `text` is not valid UTF-8.
std::optional<std::wstring> widen(std::string_view text);
// UTF-16 to UTF-8; nothing when `text` holds an unpaired surrogate.
std::optional<std::string> narrow(std::wstring_view text);

// The path as the wide-character functions take it. A path too long for the classic limit gets
// the extended-length form ("\\?\C:\...", "\\?\UNC\server\share\..."), made from its full path,
// so that deep folders work. Refused: a NUL character and text that is not UTF-8.
Result<std::wstring> win32_path(const std::string& path);

// A path the system gave back, for the core's callers: UTF-8, and without the extended-length
// prefix where the path fits the classic limit without it.
std::string caller_path(std::wstring path);

// The system's description of a Win32 error code: "{message} (os error {code})".
std::string win32_error_text(DWORD code);
inline Error win32_failure(DWORD code) {
  return fail(win32_error_text(code));
}
inline Error last_win32_failure() {
  return win32_failure(GetLastError());
}

}  // namespace tolva::fs
