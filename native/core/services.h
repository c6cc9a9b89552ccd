// What the native commands get from the front end that installed them.
#pragma once

#include <optional>
#include <string>

#include "runtime.h"

namespace tolva {

class ProxySource;

struct Services {
  Runtime& runtime;
  // Installation settings file named on tolva-cli's command line; looked up first when set.
  std::optional<std::string> settings_file;
  // The desktop's proxy settings (upload/proxy.h), asked when no proxy variable is set; none: such
  // uploads use no proxy. Outlives the runtime's pools.
  ProxySource* desktop_proxy = nullptr;
};

}  // namespace tolva
