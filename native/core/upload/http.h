// The shared HTTP client: one libcurl multi handle driven by one network thread. Its connection
// cache is the connection pool (at most 10 idle connections, each closed after 60 s idle). TLS is
// verified against the system's certificate store. Each request names its route: libcurl's own
// reading of the proxy variables (http_proxy, https_proxy, no_proxy...), a proxy, or none (see
// proxy.h for who decides). Redirects are followed only to the service's hosts, never from https to
// http, and at most three in a row. An answer larger than 4 MiB is refused as soon as that shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "../result.h"
#include "file_feed.h"
#include "http_route.h"

namespace tolva {

// What the engine's transfers use; fixed in the program, replaced only by the test suite.
struct HttpSettings {
  long connect_timeout_ms = 30'000;  // to reach the server (and the proxy's tunnel, and TLS)
  long stall_timeout_ms = 60'000;    // while the request body is sent: the longest pause
  long answer_timeout_ms = 300'000;  // from the end of the request body to the end of the answer
  std::string ca_file;               // empty: the system's store
};

// A multipart POST whose body is head + the file's bytes + tail, sent with its length up front.
// The file comes through its feed as it is sent, never held whole; a file that changes while it
// is read fails the transfer (Stage::file) before its last bytes go out.
struct HttpPost {
  std::string url;
  std::string content_type;
  std::string head;
  std::shared_ptr<FileFeed> feed;  // none: no file part
  std::string tail;
  HttpRoute route;
  // Called on the network thread while the body goes out, with the bytes of it sent so far and
  // its length: at most every 100 ms, and always once when the whole body has gone. A redirect
  // that sends the body again starts again from 0.
  std::function<void(std::uint64_t sent, std::uint64_t total)> progress;
  // Set (from any thread, then HttpClient::wake()) to end the transfer at once: it is taken off
  // the network, its connection closed rather than kept, and it ends with Stage::cancelled.
  std::shared_ptr<const std::atomic<bool>> cancelled;
};

struct HttpAnswer {
  long status = 0;
  std::string body;                        // raw bytes
  std::optional<std::string> retry_after;  // the answer's Retry-After header, as sent
};

struct HttpFailure {
  // request, body: before or after the status came; file: the request's file could not be read
  // or changed while it was sent.
  // cancelled: ended through HttpPost::cancelled.
  enum class Stage { request, body, file, cancelled } stage = Stage::request;
  // "error sending request for url (U) -> ..." as described for the messages; for Stage::file
  // the reason alone.
  std::string chain;
  // The request never reached the server: no connection could be made (the name or the proxy's
  // name not resolved, refused, unreachable, the connection or its TLS handshake failed or timed
  // out) before anything was sent, and no earlier answer of this request (a redirect) was read.
  bool never_sent = false;
  // What kind of failure it is (a network_*, proxy_*, redirect_refused, answer_too_large,
  // file_* or cancelled code), for the upload's answer.
  ErrorCode code = ErrorCode::network_other;
};

// The failure text of a request to `url` that ended for `reason`: "error sending request for url
// (U) -> reason".
std::string http_request_failure(const std::string& url, const std::string& reason);

using HttpOutcome = std::variant<HttpAnswer, HttpFailure>;

// Owned by the upload engine (engine.h). Destroying it stops it (stop()), then frees libcurl's
// state: the transfers' handles, the multi handle, and libcurl's global state last.
class HttpClient {
 public:
  // A client with its network thread started; fails when libcurl or its TLS cannot be set up, or
  // no thread can be started.
  static Result<std::unique_ptr<HttpClient>> create();
  virtual ~HttpClient() = default;

  // Starts the transfer; `done` runs once, on the network thread, and must only hand work on.
  // Once the client is stopped, `done` runs at once, on this thread, with Stage::cancelled.
  virtual void post(HttpPost request, std::function<void(HttpOutcome)> done) = 0;
  // Makes the network thread look at its transfers' cancel flags now.
  virtual void wake() = 0;
  // Ends every transfer under way with Stage::cancelled (their `done` runs on the network
  // thread) and joins the network thread. Any thread but the network thread; a second call
  // does nothing.
  virtual void stop() = 0;
};

// Request bytes handed to the network so far, by every transfer of the process.
std::uint64_t http_bytes_sent();

}  // namespace tolva
