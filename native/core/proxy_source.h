// The desktop's proxy settings, which the upload asks when no proxy variable is set (see
// upload/proxy.h). Each platform provides one implementation over its own settings: GIO's proxy
// resolver on Linux (native/platform/linux/desktop_proxy.cpp); the Windows build has none yet.
#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace tolva {

// The desktop's proxy settings, asked one address at a time.
class ProxySource {
 public:
  virtual ~ProxySource() = default;

  // The proxy's URL for a request to `url` (user info included when the settings hold
  // credentials), or nothing when the request goes straight to the server. May block for long
  // (a PAC file is fetched and run): called on the runtime's blocking pool only. A failure text
  // when the settings cannot be read or name no proxy the engine can use.
  virtual Result<std::optional<std::string>> proxy_for(const std::string& url) = 0;

 protected:
  ProxySource() = default;
};

}  // namespace tolva
