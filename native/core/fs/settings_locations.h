// Where the installation settings file may be, by the platform's rules (the order in which they
// are looked at is settings.h's): settings_locations_posix.cpp and settings_locations_win32.cpp.
#pragma once

#include <optional>
#include <string>

namespace tolva::fs {

// The user's own file. POSIX: $XDG_CONFIG_HOME/tolva-uploader/settings.json (an absolute
// XDG_CONFIG_HOME only), else $HOME/.config/tolva-uploader/settings.json. Windows:
// %APPDATA%\Tolva Uploader\settings.json (the roaming application data folder).
std::optional<std::string> user_settings_file();

// The copy that comes with the program. POSIX: <program folder>/../share/tolva-uploader/
// settings.json. Windows: settings.json in the program's own folder.
std::optional<std::string> settings_beside_program();

// The installation prefix's file (POSIX); Windows has none beyond the program's folder.
std::optional<std::string> installed_settings_file();

// Whether `path` names something that exists, links followed.
bool exists(const std::string& path);

}  // namespace tolva::fs
