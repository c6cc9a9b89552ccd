// The installation settings: the guest upload URL and the guest API key, read from a JSON file
//   {"guestUploadUrl": "...", "guestApiKey": "..."}
// The first of these files that exists is used:
//   1. the file named on tolva-cli's command line (--config), when given: then only that one;
//   2. the user's: $XDG_CONFIG_HOME/tolva-uploader/settings.json ($HOME/.config when unset);
//   3. the one beside the program: <program dir>/../share/tolva-uploader/settings.json (an
//      installed program and one run from its build tree both have it);
//   4. the installation's: <install prefix>/share/tolva-uploader/settings.json.
// On Windows the user's file is %APPDATA%\Tolva Uploader\settings.json, the program's is
// settings.json in the program's own folder, and there is no fourth (fs/settings_locations.h).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "result.h"

namespace tolva {

struct GuestSettings {
  std::string upload_url;
  std::string api_key;
};

// The files looked at, in order (see above). Only the named file when `named_file` is set.
std::vector<std::string> settings_candidates(const std::optional<std::string>& named_file);

// Reads one settings file. The failure text names the file and what is wrong with it.
Result<GuestSettings> read_settings_file(const std::string& path);

// The guest settings from the first candidate that exists; a failure text when none exists or the
// one found is not usable. A single candidate (a named file) is read even when it does not exist,
// so that the failure says why.
Result<GuestSettings> load_guest_settings(const std::vector<std::string>& candidates);

}  // namespace tolva
