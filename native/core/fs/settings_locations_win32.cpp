/*
 * Works out where the settings file may lie on Windows and tests whether a path exists. Folders
 * are handled as UTF-16 and handed to callers as UTF-8, which exists() widens again through
 * win32_path(). A folder that cannot be found or converted gives nothing rather than an error.
 */
#include <windows.h>
// clang-format off: shlobj.h builds on windows.h
#include <shlobj.h>
// clang-format on

#include <memory>

#include "../c_handle.h"
#include "settings_locations.h"
#include "win32.h"

namespace tolva::fs {
namespace {

// %APPDATA% when it holds a full path, else the folder the shell knows as roaming app data.
std::optional<std::wstring> roaming_app_data() {
  std::wstring value(MAX_PATH, L'\0');
  for (;;) {
    DWORD size =
        GetEnvironmentVariableW(L"APPDATA", value.data(), static_cast<DWORD>(value.size()));
    if (size == 0) break;
    if (size < value.size()) {
      value.resize(size);
      bool drive = value.size() >= 3 && value[1] == L':' && (value[2] == L'\\' || value[2] == L'/');
      bool absolute = drive || value.rfind(L"\\\\", 0) == 0;
      if (absolute) return value;
      break;
    }
    // A buffer too small makes the call return the length needed with the terminator: a value of
    // 300 characters gives 301 here, and the next pass returns 300, below the size.
    value.resize(size);
  }
  wchar_t* known = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known);
  // Owned before the check, because the shell's buffer must be freed even when the call fails.
  CHandle<wchar_t, CoTaskMemFree> owned(known);
  if (FAILED(result) || !known) return std::nullopt;
  return std::wstring(known);
}

}  // namespace

std::optional<std::string> user_settings_file() {
  auto folder = roaming_app_data();
  if (!folder) return std::nullopt;
  while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/'))
    folder->pop_back();
  auto text = narrow(*folder + L"\\Tolva Uploader\\settings.json");
  if (!text) return std::nullopt;
  return text;
}

std::optional<std::string> settings_beside_program() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (size == 0) return std::nullopt;
    if (size < exe.size()) {
      exe.resize(size);
      break;
    }
    // A truncated path returns the buffer's size, not the length needed, so the buffer doubles:
    // 260, 520, 1040.
    exe.resize(exe.size() * 2);
  }
  auto slash = exe.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return std::nullopt;
  std::string path = caller_path(exe.substr(0, slash + 1) + L"settings.json");
  if (path.empty()) return std::nullopt;
  return path;
}

std::optional<std::string> installed_settings_file() {
  return std::nullopt;
}

bool exists(const std::string& path) {
  auto wide = win32_path(path);
  return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace tolva::fs
