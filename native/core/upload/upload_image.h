// upload_image: uploads one local file to the image service and answers with an UploadResult.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "../json.h"
#include "../runtime.h"
#include "gate.h"
#include "upload_args.h"
#include "upload_events.h"

namespace tolva {

class History;
class ProxySource;
class UploadEngine;

// What an upload uses of the front end that runs it. Each object named outlives the upload.
struct UploadContext {
  Runtime& runtime;
  UploadEngine& engine;  // its gate, its HTTP client
  // Installation settings file named on tolva-cli's command line; looked up first when set.
  std::optional<std::string> settings_file;
  // The desktop's proxy settings (proxy.h), asked when no proxy variable is set; none: such
  // uploads use no proxy.
  ProxySource* desktop_proxy = nullptr;
  // Where the upload is recorded (history/history.h); none: it is not.
  History* history = nullptr;
  // Where the events of an upload with a requestId go, read on the main thread as each is
  // delivered (a front end may set it once it can deliver); none, or an empty sink: they are not
  // delivered.
  const UploadEventSink* events = nullptr;
};

struct UploadResult {
  std::string file_path;
  std::string file_name;
  bool success = false;
  std::optional<std::string> url;
  std::optional<std::string> url_viewer;
  std::optional<std::string> medium_url;
  std::optional<std::string> thumb_url;
  std::optional<std::string> error;
  // With a failure: what kind it is, and the values its description needs (result.h).
  ErrorCode error_code = ErrorCode::other;
  std::vector<ErrorParam> error_params;
  bool reused = false;                     // a stored success given again; nothing was sent
  std::optional<std::int64_t> history_id;  // the record written for it, or the one reused
};

// The page-facing object, its eight keys always present and in this order, then "errorCode" and
// "errorParams" (a failure only; the latter when it has parameters), "reused" (only when true)
// and "historyId" (only when there is one).
Json to_json(const UploadResult& result);

// The error of a cancelled upload.
inline constexpr const char* kCancelledText = "Cancelled";

// How one upload is cancelled. The upload installs, step by step, what a cancel does where it
// stands (leave the gate's line, give the permit back, abort the transfer, call off the wait
// before a retry); each step checks for a cancel before it starts.
class UploadControl {
 public:
  // Ends the upload wherever it is, with the error kCancelledText. Does nothing once the upload
  // has its answer, or a second time. Any thread.
  void cancel();
  bool cancelled() const;

  // For the upload: what cancel() does from now on. False, installing nothing, once cancel() has
  // been called: the step must not start, and the upload ends cancelled.
  bool at_step(std::function<void()> on_cancel);
  // For the upload: it has its answer; cancel() does nothing from now on.
  void finished();

 private:
  mutable std::mutex mutex_;
  bool cancelled_ = false;
  bool finished_ = false;
  std::function<void()> on_cancel_;
};

// The uploads under way that carry a requestId, for cancel_upload.
class UploadRegistry {
 public:
  std::shared_ptr<UploadControl> add(const std::string& request_id);
  void remove(const std::string& request_id, const std::shared_ptr<UploadControl>& control);
  // Cancels every upload under way with this id; nothing for an id that none carries.
  void cancel(const std::string& request_id);

 private:
  std::mutex mutex_;
  std::multimap<std::string, std::shared_ptr<UploadControl>> entries_;
};

// Never fails: every problem is a result with success false. `done` may run on any thread.
// `place` is the call's place in the line of the engine's gate, taken when the call was received:
// the upload is admitted in that turn, and a call refused before it needs a permit gives it up.
// `control` cancels it. With a requestId, its events go to context.events. The record of a
// finished upload is written on the blocking pool, committed before `done` runs.
void upload_image(UploadArgs args, UploadContext context, UploadGate::Place place,
                  std::shared_ptr<UploadControl> control, std::function<void(UploadResult)> done);

// Request bytes sent so far by every upload of this process (for progress displays).
std::uint64_t upload_bytes_sent();

}  // namespace tolva
