/*
 * Builds the POSIX candidate paths from environment variables, the program's own link in /proc and
 * two macros. The path functions don't check that the file they name is there; exists() answers
 * that separately.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "settings_locations.h"

namespace tolva::fs {
namespace {

constexpr const char* kUserRelative = "tolva-uploader/settings.json";

// An empty value counts as unset, so the caller may read the first character.
std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> user_settings_file() {
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && (*xdg)[0] == '/') return *xdg + "/" + kUserRelative;
  if (auto home = env("HOME")) return *home + "/.config/" + kUserRelative;
  return std::nullopt;
}

std::optional<std::string> settings_beside_program() {
#ifdef __linux__
  std::string exe(4096, '\0');
  ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
  // readlink adds no terminator and cuts silently, so a result that fills the buffer is refused as
  // possibly incomplete.
  if (n <= 0 || static_cast<std::size_t>(n) >= exe.size()) return std::nullopt;
  exe.resize(static_cast<std::size_t>(n));
  auto slash = exe.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  // Keeps the slash: "/opt/t/bin/up" gives "/opt/t/bin/" before the macro's text.
  return exe.substr(0, slash + 1) + TOLVA_SETTINGS_BESIDE_PROGRAM;
#else
  return std::nullopt;
#endif
}

std::optional<std::string> installed_settings_file() {
  return std::string(TOLVA_INSTALLED_SETTINGS);
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

}  // namespace tolva::fs
