/*
 * Converts between the core's UTF-8 paths and the wide ones Win32 takes, and words system errors.
 * win32_path goes inward and adds the extended-length prefix only to long paths; caller_path goes
 * outward and takes it off again where the path is short enough without it. Both rest on widen and
 * narrow, which refuse malformed text instead of replacing characters.
 */
#include "win32.h"

#include <vector>

namespace tolva::fs {
namespace {

// Room CreateDirectoryW wants beyond a folder's path for an 8.3 name; paths this close to
// MAX_PATH already fail there without the extended-length form.
constexpr std::size_t kClassicLimit = MAX_PATH - 12;

bool starts_with(std::wstring_view text, std::wstring_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::optional<std::wstring> widen(std::string_view text) {
  // Handled first, since the conversion call rejects a length of zero and that would read as
  // malformed text.
  if (text.empty()) return std::wstring();
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0);
  if (size <= 0) return std::nullopt;
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), size);
  return out;
}

// Works in two calls as widen does, one to measure and one to fill; an unpaired surrogate gives
// nullopt.
std::optional<std::string> narrow(std::wstring_view text) {
  if (text.empty()) return std::string();
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(),
                                 static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                      out.data(), size, nullptr, nullptr);
  return out;
}

Result<std::wstring> win32_path(const std::string& path) {
  // The system stops at the first NUL, so such a path would name a different, shorter one.
  if (path.find('\0') != std::string::npos) return win32_failure(ERROR_INVALID_NAME);
  auto wide = widen(path);
  if (!wide) return win32_failure(ERROR_NO_UNICODE_TRANSLATION);
  // With MAX_PATH at 260 the limit is 248: 247 UTF-16 units go through unchanged, 248 get the
  // prefix. Paths already in a "\\?\" or "\\.\" form must not be prefixed twice.
  if (wide->size() < kClassicLimit || starts_with(*wide, L"\\\\?\\") ||
      starts_with(*wide, L"\\\\.\\"))
    return std::move(*wide);
  // The extended-length form is passed to the file system as it is: no "/" for "\", no "." or
  // "..", no relative path. The full path does all of that.
  DWORD size = GetFullPathNameW(wide->c_str(), 0, nullptr, nullptr);
  if (size == 0) return last_win32_failure();
  // The measuring call counts the terminator and the filling call doesn't, so a good second size
  // is below the buffer's.
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide->c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) return last_win32_failure();
  full.resize(size);
  // A share swaps its two leading backslashes for the prefix: "\\srv\a" becomes "\\?\UNC\srv\a".
  if (starts_with(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string caller_path(std::wstring path) {
  // Eight characters give way to two, hence the 6. The UNC form is tested first because it also
  // begins with "\\?\". Longer paths keep their prefix, and win32_path then passes them on as they
  // are.
  if (starts_with(path, L"\\\\?\\UNC\\") && path.size() - 6 < kClassicLimit)
    path = L"\\\\" + path.substr(8);
  else if (starts_with(path, L"\\\\?\\") && path.size() - 4 < kClassicLimit)
    path = path.substr(4);
  // Text that is not valid UTF-16 comes back as an empty string, which callers must check for.
  return narrow(path).value_or(std::string());
}

std::string win32_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer and stores its address through the cast pointer, so LocalFree
  // must release it. Inserts are ignored because no arguments are supplied for them.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length > 0 && buffer) message.assign(buffer, length);
  if (buffer) LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' '))
    message.pop_back();
  std::string text = narrow(message).value_or(std::string());
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolva::fs
