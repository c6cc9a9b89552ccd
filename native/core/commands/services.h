// What the uploads and the other native commands get from the front end that installed them.
#pragma once

#include <optional>
#include <string>

#include "../runtime.h"
#include "../upload/upload_events.h"

namespace tolva {

class History;
class ProxySource;
class UploadEngine;

struct Services {
  Runtime& runtime;
  // The uploads' gate, HTTP client and registry (upload/engine.h); created after the runtime.
  UploadEngine& engine;
  // Installation settings file named on tolva-cli's command line; looked up first when set.
  std::optional<std::string> settings_file;
  // The desktop's proxy settings (upload/proxy.h), asked when no proxy variable is set; none: such
  // uploads use no proxy. Outlives the runtime's pools.
  ProxySource* desktop_proxy = nullptr;
  // Where the events of uploads with a requestId go; none: they are not delivered. Called on the
  // main thread only, so a front end may set it once it can deliver (its window exists).
  UploadEventSink upload_events = nullptr;
  // The upload history (history/history.h); none: uploads are not recorded and the history
  // commands say so. Outlives the runtime's pools.
  History* history = nullptr;
};

}  // namespace tolva
