// What the native commands get from the front end that installed them.
#pragma once

#include <optional>
#include <string>

#include "runtime.h"

namespace tolva {

struct Services {
  Runtime& runtime;
  // Installation settings file named on tolva-cli's command line; looked up first when set.
  std::optional<std::string> settings_file;
};

}  // namespace tolva
