// The upload engine: what every upload of one front end shares. The front end's main creates one
// and owns it: the gate (ten permits, first come first served), the registry of uploads that can
// be cancelled by their requestId, and the HTTP client with its network thread, started by the
// first upload that sends.
//
// Created after the runtime whose pools run the uploads, and so destroyed before it. Its end is
// the end of every upload under way, none of which is answered from then on (the front end's main
// thread no longer runs what they post):
//   1. the gate is closed: uploads waiting in its line are dropped unrun;
//   2. the HTTP client is stopped: transfers under way end cancelled, the network thread is
//      joined;
//   3. the runtime's pools are run until idle (Runtime::quiesce): what the cancelled uploads still
//      do runs to its end (a cancelled upload records nothing; one that had finished has its
//      record committed), and retries' waits are dropped;
//   4. libcurl is cleaned up: the multi handle, then its global state.
#pragma once

#include <memory>
#include <mutex>

#include "../result.h"
#include "../runtime.h"
#include "gate.h"
#include "http.h"
#include "upload_image.h"

namespace tolva {

class UploadEngine {
 public:
  static constexpr std::size_t kPermits = 10;

  explicit UploadEngine(Runtime& runtime) : runtime_(runtime) {}
  ~UploadEngine();
  UploadEngine(const UploadEngine&) = delete;
  UploadEngine& operator=(const UploadEngine&) = delete;

  Runtime& runtime() { return runtime_; }
  UploadGate& gate() { return gate_; }
  UploadRegistry& registry() { return registry_; }
  // The HTTP client, created on first use; a failure (no TLS, no libcurl) is not kept, so a later
  // call tries again. Any thread.
  Result<HttpClient*> http();

 private:
  Runtime& runtime_;
  UploadGate gate_{kPermits};
  UploadRegistry registry_;
  std::mutex http_mutex_;
  std::unique_ptr<HttpClient> http_;
};

}  // namespace tolva
