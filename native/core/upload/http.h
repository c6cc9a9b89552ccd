// The shared HTTP client: one libcurl multi handle driven by one network thread. Its connection
// cache is the connection pool (at most 10 idle connections, each closed after 60 s idle). TLS is
// verified against the system's certificate store; the usual proxy environment variables
// (http_proxy, https_proxy, no_proxy) are honoured. Redirects are followed only to the service's
// hosts and never from https to http.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "../result.h"

namespace tolva {

// What the engine's transfers use; fixed in the program, replaced only by the test suite.
struct HttpSettings {
  long connect_timeout_ms = 30'000;
  long total_timeout_ms = 300'000;
  std::string ca_file;  // empty: the system's store
};

// A multipart POST whose body is head + *file + tail, sent with its length up front.
struct HttpPost {
  std::string url;
  std::string content_type;
  std::string head;
  std::shared_ptr<const std::string> file;
  std::string tail;
};

struct HttpAnswer {
  long status = 0;
  std::string body;  // raw bytes
};

struct HttpFailure {
  enum class Stage { request, body } stage = Stage::request;  // before or after the status came
  std::string chain;  // "error sending request for url (U) -> ..." as described for the messages
};

using HttpOutcome = std::variant<HttpAnswer, HttpFailure>;

class HttpClient {
 public:
  // The process-wide client, created on first use; a failure (no TLS, no libcurl) is not kept, so
  // a later call tries again.
  static Result<HttpClient*> shared();

  // Starts the transfer; `done` runs once, on the network thread, and must only hand work on.
  virtual void post(HttpPost request, std::function<void(HttpOutcome)> done) = 0;

 protected:
  virtual ~HttpClient() = default;
};

// Request bytes handed to the network so far, by every transfer of the process.
std::uint64_t http_bytes_sent();

}  // namespace tolva
