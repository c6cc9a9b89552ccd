#include "http.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "../c_handle.h"
#include "allow_list.h"
#include "proxy.h"
#include "url.h"

namespace tolva {

#ifdef TOLVA_TEST_SEAMS
// Declared only for the test suite (tests/native/upload_seams.h); compiled only into builds that
// build the tests, never into a release build.
void override_http_settings_for_tests(const HttpSettings& settings);
#endif

namespace {

constexpr const char* kUserAgent = "TolvaDesktopUploader/1.0";
constexpr long kMaxIdleConnections = 10;
constexpr long kIdleSeconds = 60;
constexpr int kMaxRedirects = 3;  // each one sends the whole file again
// Far beyond any answer of the service; past it the transfer is stopped.
constexpr std::size_t kMaxAnswerBytes = 4 * 1024 * 1024;
constexpr const char* kMaxAnswerText = "4 MiB";
constexpr long kUploadBuffer = 256 * 1024;
constexpr const char* kProxyRefusal =
    "the proxy refused the request: HTTP 407 Proxy Authentication Required";

using Clock = std::chrono::steady_clock;

std::atomic<std::uint64_t> total_sent{0};

std::mutex settings_mutex;
HttpSettings current_settings;

HttpSettings settings_now() {
  std::lock_guard lock(settings_mutex);
  return current_settings;
}

using Easy = CHandle<CURL, curl_easy_cleanup>;
using Slist = CHandle<curl_slist, curl_slist_free_all>;
using Multi = CHandle<CURLM, curl_multi_cleanup>;

Slist make_headers(std::initializer_list<std::string> lines) {
  curl_slist* list = nullptr;
  for (const auto& line : lines) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) {
      curl_slist_free_all(list);
      return nullptr;
    }
    list = grown;
  }
  return Slist(list);
}

struct Transfer {
  ~Transfer() {
    if (request.feed) request.feed->close();  // the file is closed when its transfer ends
  }

  HttpPost request;
  std::uint64_t id = 0;  // names it to the feed's wake-up, which may come after it ended
  std::function<void(HttpOutcome)> done;
  std::atomic<std::uint64_t>* sent_counter = nullptr;

  Easy easy;
  Slist post_headers;
  Slist get_headers;
  std::string url;  // the address of the current request (changes on a redirect)
  bool is_get = false;
  std::size_t offset = 0;
  long status = 0;
  bool headers_done = false;
  int redirects = 0;
  std::string body;
  char error_buffer[CURL_ERROR_SIZE] = {};

  // Set when the file could not be read or changed length while it was sent.
  std::optional<std::string> file_failure;
  ErrorCode file_failure_code = ErrorCode::file_unreadable;
  std::optional<std::string> retry_after;  // of the answer being read
  bool body_started = false;  // some of the current request's body has been handed to libcurl
  // Progress reports (when the request asks for them).
  Clock::time_point reported_at;
  bool reported_end = false;

  // The time limits, and where the current request stands against them.
  std::chrono::milliseconds stall_limit{0};
  std::chrono::milliseconds answer_limit{0};
  bool connected = false;  // the request is on its way: libcurl's connect limit is over
  curl_off_t sent_mark = 0;
  Clock::time_point moved_at;                    // when the body last moved
  std::optional<Clock::time_point> answer_from;  // when the body ended or the answer began
  std::string stopped;  // why the engine stopped the transfer itself, as the chain's last link
  ErrorCode stopped_code = ErrorCode::network_other;  // its code, when `stopped` is set

  std::size_t file_size() const {
    return request.feed ? static_cast<std::size_t>(request.feed->size()) : 0;
  }
  std::size_t length() const { return request.head.size() + file_size() + request.tail.size(); }

  // Copies body bytes from `offset` on into `out`, the file's part as its feed hands it over;
  // CURL_READFUNC_PAUSE while the feed reads ahead (it wakes the transfer), and
  // CURL_READFUNC_ABORT when the file fails or changed. The tail goes out only once the feed has
  // confirmed the file's end.
  std::size_t read(char* out, std::size_t room) {
    std::size_t written = 0;
    auto piece = [&](std::string_view part, std::size_t start) {
      if (offset < start || offset >= start + part.size() || written == room) return;
      std::size_t from = offset - start;
      std::size_t n = std::min(room - written, part.size() - from);
      std::memcpy(out + written, part.data() + from, n);
      written += n;
      offset += n;
    };
    const std::size_t file_start = request.head.size(), file_end = file_start + file_size();
    piece(request.head, 0);
    if (request.feed && offset >= file_start && offset <= file_end && written < room) {
      auto taken = request.feed->take(out + written, std::min(room - written, file_end - offset));
      if (taken.state == FileFeed::Taken::State::failed) {
        Error failure = request.feed->failure();
        return abort_reading(std::move(failure.message), failure.code);
      }
      if (taken.state == FileFeed::Taken::State::wait) return handed(written, true);
      written += taken.count;
      offset += taken.count;
      if (offset < file_end) return handed(written, false);
    }
    piece(request.tail, file_end);
    return handed(written, false);
  }

  // What read() answers for `written` bytes; `wait`: the feed has nothing at hand yet.
  std::size_t handed(std::size_t written, bool wait) {
    if (written > 0) body_started = true;
    if (sent_counter) sent_counter->fetch_add(written, std::memory_order_relaxed);
    if (written == 0 && wait) return CURL_READFUNC_PAUSE;
    return written;
  }

  // At most every kProgressEvery, and always when the body is complete.
  void report_progress(curl_off_t sent, curl_off_t total, Clock::time_point now) {
    if (reported_end) return;
    bool end = sent >= total;
    if (!end && (sent == 0 || now - reported_at < kProgressEvery)) return;
    reported_at = now;
    reported_end = end;
    request.progress(static_cast<std::uint64_t>(sent), static_cast<std::uint64_t>(total));
  }

  std::size_t abort_reading(std::string reason, ErrorCode code) {
    file_failure = std::move(reason);
    // A read failure of a file that opened is one of reading, whatever the system said.
    file_failure_code = code == ErrorCode::file_changed ? code : ErrorCode::file_unreadable;
    return CURL_READFUNC_ABORT;
  }

  static constexpr std::chrono::milliseconds kProgressEvery{100};
};

std::size_t on_read(char* buffer, std::size_t size, std::size_t count, void* user) {
  return static_cast<Transfer*>(user)->read(buffer, size * count);
}

int on_seek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > t->length())
    return CURL_SEEKFUNC_CANTSEEK;
  t->offset = static_cast<std::size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

std::string too_large_text() {
  return std::string("the answer is too large: more than ") + kMaxAnswerText;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (n > kMaxAnswerBytes - t->body.size()) {
    t->stopped = too_large_text();
    t->stopped_code = ErrorCode::answer_too_large;
    return 0;  // libcurl ends the transfer
  }
  t->body.append(data, n);
  return n;
}

// Notes when the final answer's status line and headers are complete, so that a later failure
// counts as one while reading the body.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->headers_done = false;
    t->retry_after.reset();
    auto space = line.find(' ');
    t->status = space == std::string_view::npos
                    ? 0
                    : std::atol(std::string(line.substr(space + 1, 3)).c_str());
  } else if (line.size() > 12 && strncasecmp(line.data(), "retry-after:", 12) == 0) {
    std::string_view value = line.substr(12);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ' ||
                              value.back() == '\t'))
      value.remove_suffix(1);
    t->retry_after = std::string(value);
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200) {
    t->headers_done = true;
    // An answer announced larger than the cap is refused before any of it is read.
    curl_off_t announced = -1;
    curl_easy_getinfo(t->easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > static_cast<curl_off_t>(kMaxAnswerBytes)) {
      t->stopped = too_large_text();
      t->stopped_code = ErrorCode::answer_too_large;
    t->stopped_code = ErrorCode::answer_too_large;
      return 0;  // libcurl ends the transfer
    }
  }
  return size * count;
}

// Called once the connection (with its proxy tunnel and TLS) is made, before the request goes.
int on_connected(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (t->body_started) {
    // libcurl starts a request over on a fresh connection when a reused one closes before any
    // answer; once body bytes went out the service may hold the image already, so the request
    // ends instead of being sent twice.
    t->stopped = "the connection closed after the upload was sent, before any answer";
    t->stopped_code = ErrorCode::network_reset;
    return CURL_PREREQFUNC_ABORT;
  }
  t->connected = true;
  t->sent_mark = 0;
  t->moved_at = Clock::now();
  return CURL_PREREQFUNC_OK;
}

std::string limit_text(std::chrono::milliseconds limit) {
  auto ms = limit.count();
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

// Keeps the time limits, called by libcurl often while data moves and about once a second
// otherwise. While the body is sent only a pause counts, however slow the upload; from the body's
// end (or an answer that came before it) the whole answer has a limited time.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->connected) return 0;
  const auto now = Clock::now();
  if (t->request.progress && !t->is_get && ultotal > 0) t->report_progress(ulnow, ultotal, now);
  if (!t->answer_from) {
    bool body_sent = t->is_get || (ultotal > 0 && ulnow >= ultotal);
    if (body_sent || t->headers_done) {
      t->answer_from = now;
    } else if (ulnow != t->sent_mark) {
      t->sent_mark = ulnow;
      t->moved_at = now;
      return 0;
    } else if (now - t->moved_at < t->stall_limit) {
      return 0;
    } else {
      t->stopped = "the upload stalled: no data sent for " + limit_text(t->stall_limit);
      t->stopped_code = ErrorCode::network_timeout_stall;
      return 1;
    }
  }
  if (now - *t->answer_from < t->answer_limit) return 0;
  t->stopped = (t->headers_done ? "the answer did not complete within " : "no answer within ") +
               limit_text(t->answer_limit) + " after the upload";
  t->stopped_code = ErrorCode::network_timeout_total;
  return 1;
}

std::string lead_text(const std::string& url) {
  return "error sending request for url (" + url + ")";
}

// `text` with the transfer's proxy URL shown without its user name and password: libcurl names
// the whole proxy setting in some of its messages (a proxy address it cannot parse).
std::string without_credentials(const Transfer& t, std::string text) {
  const std::string& proxy = t.request.route.proxy;
  if (t.request.route.via != HttpRoute::Via::proxy || proxy.empty()) return text;
  const std::string shown = without_user_info(proxy);
  if (shown == proxy) return text;
  for (auto at = text.find(proxy); at != std::string::npos;
       at = text.find(proxy, at + shown.size()))
    text.replace(at, proxy.size(), shown);
  return text;
}

std::string chain_text(const Transfer& t, CURLcode code) {
  if (!t.stopped.empty()) return lead_text(t.url) + " -> " + t.stopped;
  std::string chain = lead_text(t.url) + " -> " + curl_easy_strerror(code);
  std::string detail = t.error_buffer;
  while (!detail.empty() && (detail.back() == '\n' || detail.back() == ' ')) detail.pop_back();
  if (!detail.empty() && detail != curl_easy_strerror(code)) chain += " -> " + detail;
  return without_credentials(t, std::move(chain));
}

// Sets options on an easy handle until one is refused, and keeps the first refusal.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}
  template <class Value>
  void operator()(CURLoption option, Value value) {
    if (code_ == CURLE_OK) code_ = curl_easy_setopt(easy_, option, value);
  }
  bool failed() const { return code_ != CURLE_OK; }
  std::string failure() const { return curl_easy_strerror(code_); }

 private:
  CURL* easy_;
  CURLcode code_ = CURLE_OK;
};

// libcurl's global state, set up for each client and freed after it (libcurl counts them).
class CurlGlobal {
 public:
  static std::optional<CurlGlobal> acquire() {
    std::lock_guard lock(mutex());  // curl_global_init and _cleanup are not safe at once
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
    return CurlGlobal();
  }
  CurlGlobal(CurlGlobal&& other) noexcept : held_(std::exchange(other.held_, false)) {}
  CurlGlobal& operator=(CurlGlobal&&) = delete;
  ~CurlGlobal() {
    if (!held_) return;
    std::lock_guard lock(mutex());
    curl_global_cleanup();
  }

 private:
  CurlGlobal() = default;
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  bool held_ = true;
};

class CurlClient final : public HttpClient {
 public:
  static std::unique_ptr<CurlClient> create() {
    auto global = CurlGlobal::acquire();
    if (!global) return nullptr;
    Multi multi(curl_multi_init());
    if (!multi) return nullptr;
    if (curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kMaxIdleConnections) != CURLM_OK)
      return nullptr;
    auto client = std::unique_ptr<CurlClient>(new CurlClient(std::move(*global), std::move(multi)));
    try {
      client->thread_ = std::thread([raw = client.get()] { raw->run(); });
    } catch (const std::system_error&) {
      return nullptr;  // no thread to drive the transfers
    }
    return client;
  }

  ~CurlClient() override { stop(); }

  void stop() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    std::lock_guard lock(join_mutex_);
    if (thread_.joinable()) thread_.join();
  }

  void post(HttpPost request, std::function<void(HttpOutcome)> done) override {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->done = std::move(done);
    t->sent_counter = &total_sent;
    {
      std::unique_lock lock(mutex_);
      if (stopping_) {
        lock.unlock();
        return answer_cancelled(std::move(t));
      }
      t->id = ++last_id_;
      if (t->request.feed) {
        // The feed has bytes again for a transfer that it paused: the network thread resumes it.
        t->request.feed->on_ready([this, id = t->id] {
          {
            std::lock_guard inner(mutex_);
            resume_.push_back(id);
          }
          curl_multi_wakeup(multi_.get());
        });
      }
      incoming_.push_back(std::move(t));
    }
    curl_multi_wakeup(multi_.get());
  }

  void wake() override { curl_multi_wakeup(multi_.get()); }

 private:
  static bool is_cancelled(const Transfer& t) {
    return t.request.cancelled && t.request.cancelled->load(std::memory_order_acquire);
  }

  static void answer_cancelled(std::unique_ptr<Transfer> t) {
    auto done = std::move(t->done);
    std::string chain = lead_text(t->url.empty() ? t->request.url : t->url) + " -> cancelled";
    t.reset();  // closes the file before the caller goes on
    done(HttpFailure{HttpFailure::Stage::cancelled, std::move(chain), false, ErrorCode::cancelled});
  }

  // Takes cancelled transfers off the network. Removing a transfer that has not completed makes
  // libcurl close its connection instead of keeping it for reuse.
  void drop_cancelled(std::vector<std::unique_ptr<Transfer>>& active) {
    for (auto it = active.begin(); it != active.end();) {
      if (!is_cancelled(**it)) {
        ++it;
        continue;
      }
      std::unique_ptr<Transfer> owned = std::move(*it);
      it = active.erase(it);
      curl_multi_remove_handle(multi_.get(), owned->easy.get());
      answer_cancelled(std::move(owned));
    }
  }

  CurlClient(CurlGlobal global, Multi multi)
      : global_(std::move(global)), multi_(std::move(multi)) {}

  // Sets up a new transfer's easy handle; a failure text when libcurl refuses.
  std::optional<std::string> start(Transfer& t) {
    t.easy.reset(curl_easy_init());
    t.url = t.request.url;
    std::string length = "content-length: " + std::to_string(t.length());
    t.post_headers = make_headers({"content-type: " + t.request.content_type, length, "accept: */*",
                                   "user-agent: " + std::string(kUserAgent), "Expect:"});
    t.get_headers = make_headers({"accept: */*", "user-agent: " + std::string(kUserAgent)});
    if (!t.easy || !t.post_headers || !t.get_headers) return "out of memory";
    HttpSettings settings = settings_now();
    Options set(t.easy.get());
    set(CURLOPT_PRIVATE, &t);
    set(CURLOPT_ERRORBUFFER, t.error_buffer);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_USERAGENT, kUserAgent);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, settings.connect_timeout_ms);
    switch (t.request.route.via) {
      case HttpRoute::Via::variables:  // libcurl reads the proxy variables itself
        break;
      case HttpRoute::Via::direct:  // "" rather than nothing: no variable is taken instead
        set(CURLOPT_PROXY, "");
        break;
      case HttpRoute::Via::proxy:
        set(CURLOPT_PROXY, t.request.route.proxy.c_str());
        set(CURLOPT_NOPROXY, "");  // the proxy was chosen for this address: no exception applies
        break;
    }
    t.stall_limit = std::chrono::milliseconds(settings.stall_timeout_ms);
    t.answer_limit = std::chrono::milliseconds(settings.answer_timeout_ms);
    set(CURLOPT_MAXAGE_CONN, kIdleSeconds);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings.ca_file.empty()) set(CURLOPT_CAINFO, settings.ca_file.c_str());
    // Larger pieces than libcurl's 64 KiB: fewer calls to hand the body over, fewer sends.
    set(CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
    set(CURLOPT_READFUNCTION, on_read);
    set(CURLOPT_READDATA, &t);
    set(CURLOPT_SEEKFUNCTION, on_seek);
    set(CURLOPT_SEEKDATA, &t);
    set(CURLOPT_WRITEFUNCTION, on_write);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, on_header);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_PREREQFUNCTION, on_connected);
    set(CURLOPT_PREREQDATA, &t);
    set(CURLOPT_XFERINFOFUNCTION, on_progress);
    set(CURLOPT_XFERINFODATA, &t);
    set(CURLOPT_NOPROGRESS, 0L);
    if (set.failed()) return set.failure();
    return arm(t);
  }

  // Points the handle at t.url as a POST of the form, or as a GET after a 301, 302 or 303; a
  // failure text when libcurl refuses.
  std::optional<std::string> arm(Transfer& t) {
    // A request sent again (a redirect kept as a POST) takes the file from its start again.
    if (t.request.feed && !t.is_get && (t.offset > 0 || t.body_started)) t.request.feed->restart();
    t.offset = 0;
    t.status = 0;
    t.headers_done = false;
    t.body.clear();
    t.error_buffer[0] = '\0';
    t.connected = false;
    t.answer_from.reset();
    t.stopped.clear();
    t.body_started = false;
    t.retry_after.reset();
    t.reported_end = false;
    t.reported_at = Clock::time_point();
    Options set(t.easy.get());
    set(CURLOPT_URL, t.url.c_str());
    if (t.is_get) {
      set(CURLOPT_HTTPGET, 1L);
      set(CURLOPT_HTTPHEADER, t.get_headers.get());
    } else {
      set(CURLOPT_POST, 1L);
      set(CURLOPT_POSTFIELDS, nullptr);
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.length()));
      set(CURLOPT_HTTPHEADER, t.post_headers.get());
    }
    if (set.failed()) return set.failure();
    return std::nullopt;
  }

  // Answers a transfer that never reached the network.
  static void fail_unsent(std::unique_ptr<Transfer> t, const std::string& problem) {
    auto done = std::move(t->done);
    std::string chain = lead_text(t->request.url) + " -> " + problem;
    t.reset();
    done(HttpFailure{HttpFailure::Stage::request, std::move(chain)});
  }

  // Failures of making the connection, before anything is sent on it.
  static bool connection_failure(CURLcode code) {
    switch (code) {
      case CURLE_COULDNT_RESOLVE_PROXY:
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_CONNECT:
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_OPERATION_TIMEDOUT:  // before the connection: the connect limit
        return true;
      default:
        return false;
    }
  }

  // The code of a transfer that libcurl ended with `code`. `connected`: the connection was made;
  // `tunnel`: a proxy answered the tunnel's request (and refused it).
  static ErrorCode failure_code(CURLcode code, bool connected, bool tunnel) {
    if (tunnel) return ErrorCode::proxy_refused;
    switch (code) {
      case CURLE_COULDNT_RESOLVE_HOST:
        return ErrorCode::network_resolve;
      case CURLE_COULDNT_RESOLVE_PROXY:
        return ErrorCode::proxy_resolve;
      case CURLE_COULDNT_CONNECT:
        return ErrorCode::network_connect;
      case CURLE_OPERATION_TIMEDOUT:
        return connected ? ErrorCode::network_timeout_total : ErrorCode::network_timeout_connect;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_CACERT_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
        return ErrorCode::network_tls;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING:
      case CURLE_PARTIAL_FILE:
      case CURLE_HTTP2:
      case CURLE_HTTP2_STREAM:
        return ErrorCode::network_reset;
      default:
        return ErrorCode::network_other;
    }
  }

  // After a finished transfer: the next request of a redirect, or the outcome.
  std::optional<HttpOutcome> finish(Transfer& t, CURLcode code) {
    if (t.request.progress && !t.is_get && !t.reported_end) {
      curl_off_t sent = 0;
      curl_easy_getinfo(t.easy.get(), CURLINFO_SIZE_UPLOAD_T, &sent);
      auto length = static_cast<curl_off_t>(t.length());
      if (length > 0 && sent >= length) t.report_progress(sent, length, Clock::now());
    }
    if (code != CURLE_OK && t.file_failure)
      return HttpFailure{HttpFailure::Stage::file, std::move(*t.file_failure), false,
                         t.file_failure_code};
    if (code != CURLE_OK) {
      HttpFailure failure{t.headers_done ? HttpFailure::Stage::body : HttpFailure::Stage::request,
                          chain_text(t, code)};
      long tunnel_answer = 0;  // a proxy that answered CONNECT was reached, and refused
      curl_easy_getinfo(t.easy.get(), CURLINFO_HTTP_CONNECTCODE, &tunnel_answer);
      failure.never_sent = !t.connected && !t.body_started && t.redirects == 0 &&
                           t.stopped.empty() && tunnel_answer == 0 && connection_failure(code);
      failure.code = !t.stopped.empty() ? t.stopped_code
                                        : failure_code(code, t.connected, tunnel_answer != 0);
      return failure;
    }
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect) curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_URL, &location);
    // A 407 comes from a proxy on the way (a plain http request is forwarded, so its refusal is the
    // answer; a tunnel's refusal is libcurl's failure): the service never saw the upload.
    if (status == 407) {
      return HttpFailure{HttpFailure::Stage::request, lead_text(t.url) + " -> " + kProxyRefusal,
                         false, ErrorCode::proxy_refused};
    }
    if (!location) return HttpAnswer{status, std::move(t.body), std::move(t.retry_after)};

    std::string target = location;
    auto from = url::parse(t.url);
    auto to = service_url(target);
    std::string refused;
    if (!to)
      refused = "the address is not on the service's hosts";
    else if (from && from->scheme == "https" && to->scheme != "https")
      refused = "it leaves https";
    else if (++t.redirects > kMaxRedirects)
      refused = "too many redirects";
    if (!refused.empty()) {
      return HttpFailure{HttpFailure::Stage::request,
                         lead_text(t.url) + " -> redirect to " + target + " refused: " + refused,
                         false, ErrorCode::redirect_refused};
    }
    // The route stays the one chosen for the first address: the proxy answer is not asked again
    // on the network thread (it may block), and the host list, not the proxy, decides where an
    // upload may go.
    t.url = to->href;
    if (status != 307 && status != 308) t.is_get = true;
    if (auto problem = arm(t))
      return HttpFailure{HttpFailure::Stage::request, lead_text(t.url) + " -> " + *problem};
    return std::nullopt;
  }

  void run() {
    std::vector<std::unique_ptr<Transfer>> active;
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> fresh;
      std::vector<std::uint64_t> resume;
      bool stopping = false;
      {
        std::lock_guard lock(mutex_);
        fresh.swap(incoming_);
        resume.swap(resume_);
        stopping = stopping_;
      }
      if (stopping) {
        // Every transfer ends now, cancelled; post() answers later ones itself.
        for (auto& t : fresh) answer_cancelled(std::move(t));
        for (auto& t : active) {
          curl_multi_remove_handle(multi_.get(), t->easy.get());
          answer_cancelled(std::move(t));
        }
        return;
      }
      for (std::uint64_t id : resume) {
        auto it =
            std::find_if(active.begin(), active.end(), [id](const auto& p) { return p->id == id; });
        if (it != active.end()) curl_easy_pause((*it)->easy.get(), CURLPAUSE_CONT);
      }
      for (auto& t : fresh) {
        if (is_cancelled(*t)) {
          answer_cancelled(std::move(t));
          continue;
        }
        if (auto problem = start(*t)) {
          fail_unsent(std::move(t), *problem);
          continue;
        }
        if (CURLMcode added = curl_multi_add_handle(multi_.get(), t->easy.get());
            added != CURLM_OK) {
          fail_unsent(std::move(t), curl_multi_strerror(added));
          continue;
        }
        active.push_back(std::move(t));
      }
      drop_cancelled(active);

      int running = 0;
      curl_multi_perform(multi_.get(), &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        Transfer* raw = nullptr;
        curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
        curl_multi_remove_handle(multi_.get(), easy);
        auto outcome = finish(*raw, code);
        if (!outcome) {  // a redirect that is followed
          CURLMcode added = curl_multi_add_handle(multi_.get(), easy);
          if (added == CURLM_OK) continue;
          outcome = HttpFailure{HttpFailure::Stage::request,
                                lead_text(raw->url) + " -> " + curl_multi_strerror(added)};
        }
        auto it = std::find_if(active.begin(), active.end(),
                               [raw](const auto& p) { return p.get() == raw; });
        std::unique_ptr<Transfer> owned = std::move(*it);
        active.erase(it);
        auto done = std::move(owned->done);
        owned.reset();  // closes the file before the caller goes on
        done(std::move(*outcome));
      }
      curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }
  }

  // Declared in the order they are set up: destroyed the other way round, libcurl's global state
  // after the multi handle, the multi handle after the network thread has ended.
  CurlGlobal global_;
  Multi multi_;
  std::mutex mutex_;
  std::deque<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> resume_;  // transfers whose feed has bytes again
  std::uint64_t last_id_ = 0;
  bool stopping_ = false;
  std::mutex join_mutex_;
  std::thread thread_;
};

}  // namespace

#ifdef TOLVA_TEST_SEAMS
void override_http_settings_for_tests(const HttpSettings& settings) {
  std::lock_guard lock(settings_mutex);
  current_settings = settings;
}
#endif

std::string http_request_failure(const std::string& url, const std::string& reason) {
  return lead_text(url) + " -> " + reason;
}

std::uint64_t http_bytes_sent() {
  return total_sent.load(std::memory_order_relaxed);
}

Result<std::unique_ptr<HttpClient>> HttpClient::create() {
  auto client = CurlClient::create();
  if (!client) return fail(ErrorCode::internal, "Failed to build HTTP client");
  return std::unique_ptr<HttpClient>(std::move(client));
}

}  // namespace tolva
