// Events of the uploads that carry a requestId, as values that each front end delivers its own way
// (the window's event channel, tolva-cli's lines and progress line).
#pragma once

#include <functional>
#include <string>

#include "../json.h"

namespace tolva {

struct UploadEvent {
  // "uploadStarted": {requestId}; "uploadProgress": {requestId, sent, total}; "uploadRetry":
  // {requestId, attempt, reason, waitMs}.
  std::string name;
  Json payload;  // an object, requestId first
};

// Runs on the front end's main thread, in the order the events happened; an upload's events all
// come before its answer.
using UploadEventSink = std::function<void(const UploadEvent&)>;

}  // namespace tolva
