#include "engine.h"

namespace tolva {

Result<HttpClient*> UploadEngine::http() {
  std::lock_guard lock(http_mutex_);
  if (!http_) {
    auto made = HttpClient::create();
    if (!made) return std::move(made).take_error();
    http_ = std::move(made).value();
  }
  return http_.get();
}

UploadEngine::~UploadEngine() {
  gate_.close();
  HttpClient* http = nullptr;
  {
    std::lock_guard lock(http_mutex_);
    http = http_.get();
  }
  // Stopped, not freed: a task still to run may post to it, and is answered cancelled at once.
  if (http) http->stop();
  runtime_.quiesce();
  std::lock_guard lock(http_mutex_);
  http_.reset();
}

}  // namespace tolva
