// The user's XDG base folders (data, config, cache), following the XDG Base Directory rules: an
// environment variable counts only when it holds an absolute path; otherwise the default under
// the home folder applies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::platform {

// Reads one environment variable; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct XdgDirs {
  std::string data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::string config_home;  // $XDG_CONFIG_HOME or ~/.config
  std::string cache_home;   // $XDG_CACHE_HOME or ~/.cache
};

// `home` is used when HOME is unset or not absolute (the account's home folder).
XdgDirs xdg_dirs(const EnvLookup& env, std::string_view fallback_home);

// The folders of the running process.
XdgDirs current_xdg_dirs();

// The upload history's database: history.sqlite3 in the program's data folder (the one beside the
// web view's data, $XDG_DATA_HOME/com.tolva.uploader), for the window and tolva-cli alike.
std::string history_database_path();

}  // namespace tolva::platform
