/*
 * Works out the data, config and cache folders from environment variables. The lookup is passed
 * into xdg_dirs as a function, so its rules don't depend on the real environment; current_xdg_dirs
 * supplies getenv and the account's home folder. history_database_path builds on the resulting
 * data folder.
 */
#include "xdg_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace tolva::platform {
namespace {

std::optional<std::string> absolute(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

std::string account_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system sets no limit, hence the 16384 bytes. The strings in entry
  // point into this buffer, so pw_dir must be copied out before it goes.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return found->pw_dir;
  return "/";
}

}  // namespace

XdgDirs xdg_dirs(const EnvLookup& env, std::string_view fallback_home) {
  std::string home = absolute(env, "HOME").value_or(std::string(fallback_home));
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (home == "/") home.clear();  // avoids "//.config"
  return XdgDirs{
      absolute(env, "XDG_DATA_HOME").value_or(home + "/.local/share"),
      absolute(env, "XDG_CONFIG_HOME").value_or(home + "/.config"),
      absolute(env, "XDG_CACHE_HOME").value_or(home + "/.cache"),
  };
}

XdgDirs current_xdg_dirs() {
  EnvLookup env = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  auto home = env("HOME");
  // The user database is consulted only when HOME holds no absolute path.
  return xdg_dirs(env, home && !home->empty() && home->front() == '/' ? *home : account_home());
}

std::string history_database_path() {
  return current_xdg_dirs().data_home + "/com.tolva.uploader/history.sqlite3";
}

}  // namespace tolva::platform
