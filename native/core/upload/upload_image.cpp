#include "upload_image.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "../fs/read_file.h"
#include "../history/history.h"
#include "../history/result_fields.h"
#include "../paths.h"
#include "../settings.h"
#include "../utf8.h"
#include "allow_list.h"
#include "answer.h"
#include "engine.h"
#include "file_feed.h"
#include "gate.h"
#include "http.h"
#include "location.h"
#include "multipart.h"
#include "proxy.h"
#include "retry.h"
#include "reuse.h"
#include "sha256.h"
#include "source_address.h"
#include "viewer.h"
#include "white_space.h"

namespace tolva {
namespace {

constexpr const char* kInvalidApiUrl = "Please check the valid API URL in your account dashboard";

// The largest file sent: far above what the service takes, low enough that a mistaken path (a
// disk image, a sparse file) fails at once instead of streaming for hours.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{4} << 30;

// A file's path as its record keeps it: absolute (from the folder the program runs in), so that
// the record names the same file wherever it is read, whichever front end wrote it. "." and ".."
// components are taken out as written.
std::string recorded_path(const std::string& path) {
  std::error_code ec;
  std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), ec);
  if (ec) return path;
  return absolute.lexically_normal().string();
}

// Opens the image for sending; the failure text follows "Failed to read local file: ".
Result<std::optional<fs::ReadFile>> open_image(const std::string& path) {
  auto file = fs::ReadFile::open(path);
  if (!file) return std::move(file).take_error();
  if (file->size() > kMaxFileSize) {
    return fail(ErrorCode::file_too_large, "The file is larger than 4 GiB")
        .with("limit", static_cast<std::int64_t>(kMaxFileSize));
  }
  return std::optional<fs::ReadFile>(std::move(file).value());
}

// Delivers one upload's events on the main thread, in order, without flooding it: while a
// delivery is on its way, a new progress report replaces the one that waits behind it.
class EventRelay : public std::enable_shared_from_this<EventRelay> {
 public:
  EventRelay(Runtime& runtime, const UploadEventSink* sink, std::string request_id)
      : runtime_(runtime), sink_(sink), request_id_(std::move(request_id)) {}

  void progress(std::uint64_t sent, std::uint64_t total) {
    Json payload = Json::object();
    payload["requestId"] = request_id_;
    payload["sent"] = sent;
    payload["total"] = total;
    push(UploadEvent{"uploadProgress", std::move(payload)}, true);
  }

  // The try holds a permit of the gate: from here on it is one of the uploads under way.
  void started() {
    Json payload = Json::object();
    payload["requestId"] = request_id_;
    push(UploadEvent{"uploadStarted", std::move(payload)}, false);
  }

  void retry(unsigned attempt, const std::string& reason, std::chrono::milliseconds wait) {
    Json payload = Json::object();
    payload["requestId"] = request_id_;
    payload["attempt"] = attempt;
    payload["reason"] = reason;
    payload["waitMs"] = wait.count();
    push(UploadEvent{"uploadRetry", std::move(payload)}, false);
  }

 private:
  void push(UploadEvent event, bool replaces_progress) {
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      if (replaces_progress && !waiting_.empty() && waiting_.back().name == event.name)
        waiting_.back() = std::move(event);
      else
        waiting_.push_back(std::move(event));
      post = !posted_;
      posted_ = true;
    }
    if (!post) return;
    runtime_.post_main([self = shared_from_this()] { self->deliver(); });
  }

  void deliver() {
    std::deque<UploadEvent> events;
    {
      std::lock_guard lock(mutex_);
      events.swap(waiting_);
      posted_ = false;
    }
    for (const UploadEvent& event : events)
      if (sink_ && *sink_) (*sink_)(event);
  }

  Runtime& runtime_;
  const UploadEventSink* sink_;
  const std::string request_id_;
  std::mutex mutex_;
  std::deque<UploadEvent> waiting_;
  bool posted_ = false;
};

// One upload in flight; owned by the callbacks that carry it from step to step. A cancel reaches
// it through `control`, whose hooks hold it weakly.
struct Job : std::enable_shared_from_this<Job> {
  Job(UploadArgs a, UploadContext s, std::shared_ptr<UploadControl> c,
      std::function<void(UploadResult)> d)
      : args(std::move(a)), context(std::move(s)), control(std::move(c)), done(std::move(d)) {}

  UploadArgs args;
  UploadContext context;
  std::shared_ptr<UploadControl> control;
  std::function<void(UploadResult)> done;
  std::string file_name;
  std::string address;      // trimmed, as chosen
  std::string request_url;  // the address as the URL rules serialise it: what is requested
  std::string key;
  std::optional<std::string> album_id;
  std::optional<std::string> source;  // an address upload: the checked address
  std::string host;         // the service host the upload goes to, for its history record
  // Who sends it and how the link is asked for, as reuse compares them (reuse.h); empty until the
  // address has passed.
  std::string key_fingerprint, made, unnamed_account_id;
  std::int64_t sent_at = 0;  // when the last try began to prepare its request
  // The window's session as the call came, when begun: a page lost and loaded again meanwhile
  // finds the record with the lost page's rows.
  std::optional<std::int64_t> session;
  std::uint64_t file_size = 0;  // as opened
  // The last try's file on its way out: the digest of the bytes it sent.
  std::shared_ptr<FileFeed> feed;
  // In place of the feed's when the image went out rewritten: the digest of the file on disk.
  std::optional<std::string> file_digest;
  std::shared_ptr<EventRelay> events;  // with a requestId only
  UploadGate::Place place;             // until the first try claims it
  UploadGate::Permit permit;           // while a try holds it
  unsigned attempt = 1;
  std::atomic<bool> answered{false};

  void finish(UploadResult result) {
    if (answered.exchange(true)) return;  // a cancel answered first, or the try that lost to one
    control->finished();
    result.file_path = args.source_url.value_or(args.file_path);
    result.file_name = file_name;
    place.drop();    // refused before the gate: the line goes on without this call
    permit.reset();  // the result is formed: the permit goes back before the answer leaves
    if (result.reused || !recorded(result)) return done(std::move(result));
    // The record is made on the blocking pool (the window's session may have to be begun first),
    // and committed before the answer leaves: the store's thread hands the answer back to the
    // async pool, so that no thread waits for the commit.
    context.runtime.spawn_blocking(
        [self = shared_from_this(), result = std::make_shared<UploadResult>(std::move(result))] {
          self->record(result);
        });
  }
  // Whether a finished upload leaves a record; a cancelled one has not finished.
  bool recorded(const UploadResult& result) const {
    return context.history && args.history &&
           (result.success || result.error_code != ErrorCode::cancelled);
  }
  void record(const std::shared_ptr<UploadResult>& answer) {
    const UploadResult& result = *answer;
    History* history = context.history;
    HistoryEntry e;
    e.time = static_cast<std::int64_t>(std::time(nullptr));
    e.front_end = history->front_end_name();
    e.account_id = args.account_id;
    e.account_name = args.account_name;
    e.host = host;
    e.file_path = source ? result.file_path : recorded_path(result.file_path);
    e.file_name = result.file_name;
    e.size = file_size;
    e.sha256 = feed ? feed->digest() : file_digest;
    e.success = result.success;
    e.url = result.url;
    e.url_viewer = result.url_viewer;
    e.medium_url = result.medium_url;
    e.thumb_url = result.thumb_url;
    e.error = result.error;
    e.session = session ? session : history->session();
    if (!key_fingerprint.empty()) e.key_fingerprint = key_fingerprint;
    // Only a link the service made, at an address that can be handed on, is given again.
    if (result.success && !made.empty() && is_link_address(result.url)) {
      e.made = made;
      e.expires = expiry_deadline(args.options.expiration, sent_at);
    }
    // The runtime waits for the commit's answer as for one of its tasks (quiesce()).
    auto hold = context.runtime.hold();
    history->store().add_then(
        e, [self = shared_from_this(), answer, hold](Result<std::int64_t> id) {
          if (id) answer->history_id = *id;
          self->context.runtime.spawn([self, answer] { self->done(std::move(*answer)); });
        });
  }
  void fail_with(Error error) {
    UploadResult result;
    result.error = std::move(error.message);
    result.error_code = error.code;
    result.error_params = std::move(error.params);
    finish(std::move(result));
  }
  void fail_with(ErrorCode code, std::string message) { fail_with(fail(code, std::move(message))); }
  void cancelled() { fail_with(ErrorCode::cancelled, kCancelledText); }

  // A cancel hook that reaches this job while it lives.
  template <class Action>
  std::function<void()> hook(Action action) {
    return [weak = weak_from_this(), action = std::move(action)] {
      if (auto job = weak.lock()) action(*job);
    };
  }
};

void enter_line(const std::shared_ptr<Job>& job, UploadGate::Place place);

// What a finished try comes to.
UploadResult judge(const Job& job, HttpOutcome& outcome) {
  UploadResult result;
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    result.error_code = failure->code;
    switch (failure->code) {
      case ErrorCode::network_resolve:
      case ErrorCode::network_connect:
      case ErrorCode::network_tls:
      case ErrorCode::network_timeout_connect:
        result.error_params.push_back({"host", job.host});
        break;
      default:
        break;
    }
    if (failure->stage == HttpFailure::Stage::file)
      result.error = "Failed to read local file: " + failure->chain;
    else if (failure->stage == HttpFailure::Stage::body)
      result.error = "Failed to read response body: " + failure->chain;
    else
      result.error = "Network request failed: " + failure->chain;
    return result;
  }
  auto& answer = std::get<HttpAnswer>(outcome);
  const std::string status = std::to_string(answer.status);
  auto response = read_answer(utf8_lossy(answer.body));
  bool ok_status = answer.status >= 200 && answer.status <= 299;
  if (!response) {
    result.error = "Server returned non-JSON response (HTTP " + status + ")";
    // A failing status says more than the body it came with (a proxy's or a server's page).
    result.error_code = ok_status ? ErrorCode::answer_not_json : ErrorCode::http_status;
    result.error_params.push_back({"status", answer.status});
    return result;
  }
  if (!ok_status || !response->image) {
    if (response->error) {
      // The service's words as they came; with none, the status alone tells.
      result.error = response->error->message;
      result.error_code =
          is_blank(result.error.value()) ? ErrorCode::http_status : ErrorCode::service_error;
      if (result.error_code == ErrorCode::service_error)
        result.error_params.push_back({"message", response->error->message});
    } else {
      result.error = "Upload failed (HTTP " + status + ")";
      result.error_code = ErrorCode::http_status;
    }
    result.error_params.push_back({"status", answer.status});
    return result;
  }
  const CheveretoImage& image = *response->image;
  result.success = true;
  result.url = image.url;
  if (image.url_viewer && !is_blank(*image.url_viewer))
    result.url_viewer = image.url_viewer;
  else
    result.url_viewer = fallback_viewer_address(image, job.address);
  auto variant = [&image](const std::optional<CheveretoSizeInfo>& size) {
    return (size && !is_blank(size->url)) ? size->url : image.url;
  };
  result.medium_url = variant(image.medium);
  result.thumb_url = variant(image.thumb);
  return result;
}

// Gives the permit back, waits, and takes a new place at the end of the line.
void retry_later(const std::shared_ptr<Job>& job, std::string reason,
                 std::optional<std::chrono::seconds> retry_after) {
  struct Timer {
    std::mutex mutex;
    std::optional<TimerQueue::Id> id;
  };
  auto timer = std::make_shared<Timer>();
  Runtime& runtime = job->context.runtime;
  auto call_off = [timer, &runtime](Job& j) {
    std::lock_guard lock(timer->mutex);
    if (timer->id && runtime.cancel_timer(*timer->id)) j.cancelled();
  };
  if (!job->control->at_step(job->hook(call_off))) return job->cancelled();
  const unsigned next = job->attempt + 1;
  const auto wait = next_retry_wait(next, retry_after);
  job->permit.reset();
  if (job->events) job->events->retry(next, reason, wait);
  {
    std::lock_guard lock(timer->mutex);
    timer->id = runtime.spawn_after(wait, [job, next] {
      job->attempt = next;
      enter_line(job, job->context.engine.gate().take_place());
    });
  }
  if (job->control->cancelled()) call_off(*job);  // a cancel that came before the id was set
}

void decide(const std::shared_ptr<Job>& job, HttpOutcome outcome) {
  std::optional<std::chrono::seconds> retry_after;
  bool again = false, busy = false;
  if (auto* failure = std::get_if<HttpFailure>(&outcome)) {
    if (failure->stage == HttpFailure::Stage::cancelled) return job->cancelled();
    again = failure->never_sent;
  } else {
    auto& answer = std::get<HttpAnswer>(outcome);
    again = busy = retry_status(answer.status);
    if (again && answer.retry_after)
      retry_after = parse_retry_after(*answer.retry_after, std::time(nullptr));
  }
  UploadResult result = judge(*job, outcome);
  if (again && job->attempt < job->args.max_attempts)
    return retry_later(job, result.error.value_or(""), retry_after);
  if (again && job->attempt > 1) {
    // Every try was spent: the failure says how many there were; a busy service is one failure
    // whatever it answered (its own words stay among the parameters).
    if (busy) result.error_code = ErrorCode::service_busy;
    result.error_params.push_back({"attempts", static_cast<std::int64_t>(job->attempt)});
  }
  job->finish(std::move(result));
}

// `file`: none for an address upload. `rewritten`: the image's bytes to send in place of the
// file's (location data removed), sent from memory after the form's head.
void send(const std::shared_ptr<Job>& job, std::optional<fs::ReadFile> file,
          std::optional<std::string> rewritten, HttpRoute route) {
  auto client = job->context.engine.http();
  if (!client) return job->fail_with(std::move(client).take_error());
  const auto options = option_fields(job->args.options);
  UploadForm form = job->source
                        ? build_address_form(job->key, *job->source, job->album_id, options)
                        : build_upload_form(job->key, job->file_name, job->album_id, options);
  Runtime& runtime = job->context.runtime;
  if (rewritten) {
    // The cleaned copy has spare capacity for the head: one buffer, not a second copy.
    rewritten->insert(0, form.head);
    form.head = std::move(*rewritten);
    file.reset();
  } else if (file) {
    // Read ahead and hashed on the blocking pool (here already for the first pieces); the digest
    // only for an upload that is recorded.
    const bool recorded = job->context.history && job->args.history;
    job->feed = std::make_shared<FileFeed>(
        std::move(*file),
        [&runtime](std::function<void()> task) { runtime.spawn_blocking(std::move(task)); },
        recorded);
    job->feed->prefill();
  }
  auto cancel_flag = std::make_shared<std::atomic<bool>>(false);
  HttpPost post{.url = job->request_url,
                .content_type = form.content_type,
                .head = std::move(form.head),
                .feed = job->feed,
                .tail = std::move(form.tail),
                .route = std::move(route),
                .progress = {},
                .cancelled = cancel_flag};
  if (job->events) {
    post.progress = [events = job->events](std::uint64_t sent, std::uint64_t total) {
      events->progress(sent, total);
    };
  }
  HttpClient* http = *client;
  auto abort_transfer = [cancel_flag, http](Job&) {
    cancel_flag->store(true, std::memory_order_release);
    http->wake();  // the transfer ends with Stage::cancelled, unless it has ended already
  };
  if (!job->control->at_step(job->hook(abort_transfer))) return job->cancelled();
  http->post(std::move(post), [job, &runtime](HttpOutcome outcome) {
    auto shared = std::make_shared<HttpOutcome>(std::move(outcome));
    runtime.spawn([job, shared] { decide(job, std::move(*shared)); });
  });
}

// Files up to this size are hashed before the store is asked about them (see stored_success).
constexpr std::uint64_t kDigestAtOnceUpTo = 256 * 1024;

// The digest of every byte of `file`; nothing when it could not be read whole.
std::optional<std::string> digest_whole(const fs::ReadFile& file) {
  Sha256 sha;
  // No bigger than the file, and not filled before it is read into: a small file's look-up
  // costs no megabyte of fresh memory.
  const std::size_t size =
      static_cast<std::size_t>(std::clamp<std::uint64_t>(file.size(), 1, std::uint64_t{1} << 20));
  std::unique_ptr<char[]> block(new char[size]);
  for (std::uint64_t at = 0; at < file.size();) {
    auto got = file.read_at(at, block.get(), size);
    if (!got || *got == 0) return std::nullopt;
    sha.update(block.get(), *got);
    at += *got;
  }
  return sha.hex_digest();
}

// What a stored success must share with this upload to be given again in its place.
ReuseKey reuse_key(const Job& job) {
  ReuseKey key;
  key.host = job.host;
  key.key_fingerprint = job.key_fingerprint;
  key.made = job.made;
  key.account_id = job.args.account_id.value_or("");
  key.unnamed_account_id = job.unnamed_account_id;
  key.guest = job.args.is_guest;
  return key;
}

// The newest stored success made the same way for the same content, read from the open file;
// nothing when there is none or the file cannot be read (the upload then says why).
std::optional<UploadResult> stored_success(const Job& job, const fs::ReadFile& file) {
  History* history = job.context.history;
  if (!history || !history->store().status().enabled || !job.args.account_id) return std::nullopt;
  const auto now = static_cast<std::int64_t>(std::time(nullptr));
  const ReuseKey key = reuse_key(job);
  // The same content has the same size: with no success of this size the file goes out at once,
  // its digest taken as the transfer reads it. A small file is read and hashed at once instead:
  // that costs less than the store's answer about its size, one call of the store in place of two.
  if (file.size() > kDigestAtOnceUpTo) {
    auto sized = history->store().any_reusable_of_size(file.size(), key, now);
    if (!sized || !*sized) return std::nullopt;
  }
  // Read here for the look-up only: the transfer hashes the bytes it sends as it reads them.
  auto digest = digest_whole(file);
  if (!digest) return std::nullopt;
  auto found = history->store().reusable(*digest, key, now);
  if (!found || !*found) return std::nullopt;
  const HistoryEntry& e = (*found)->entry;
  if (!is_link_address(e.url)) return std::nullopt;  // a record another program wrote
  UploadResult result;
  result.success = true;
  result.url = e.url;
  result.url_viewer = e.url_viewer;
  result.medium_url = e.medium_url;
  result.thumb_url = e.thumb_url;
  result.reused = true;
  result.history_id = (*found)->id;
  return result;
}

// The file and the route, on the blocking pool; then the transfer.
void prepare(const std::shared_ptr<Job>& job) {
  job->feed.reset();  // a try records what it sent, not what an earlier try did
  job->file_digest.reset();
  // An address upload has no file; a file upload opens it for every try.
  auto opened = job->source ? Result<std::optional<fs::ReadFile>>(std::nullopt)
                            : open_image(job->args.file_path);
  if (!opened) {
    Error error = std::move(opened).take_error();
    error.message = "Failed to read local file: " + error.message;
    if (error.code == ErrorCode::other) error.code = ErrorCode::file_unreadable;
    return job->fail_with(std::move(error));
  }
  std::optional<fs::ReadFile> file = std::move(opened).value();
  if (file) {
    job->file_size = file->size();
    if (job->args.skip_uploaded) {
      if (auto reused = stored_success(*job, *file)) return job->finish(std::move(*reused));
    }
  }
  job->sent_at = static_cast<std::int64_t>(std::time(nullptr));  // the service receives it later
  std::optional<std::string> rewritten;
  if (file && !job->args.keep_location) {
    auto cleaned = without_location(*file);
    if (!cleaned) {
      // A file that cannot be read says so; any other problem is one of the location data.
      ErrorCode code = cleaned.error_code() == ErrorCode::file_unreadable
                           ? ErrorCode::file_unreadable
                           : ErrorCode::location_not_removed;
      return job->fail_with(code, "Failed to read local file: " + cleaned.error());
    }
    rewritten = std::move(cleaned).value();
    // The rewritten image goes out instead of the file, and the history keeps the digest of the
    // file as it is on disk (what a later look-up of the same file finds): both reads must have
    // seen the same file.
    if (rewritten) {
      job->file_digest = digest_whole(*file);
      auto same = file->unchanged();
      if (!same)
        return job->fail_with(ErrorCode::file_unreadable, "Failed to read local file: " + same.error());
      if (!*same)
        return job->fail_with(ErrorCode::file_changed,
                              "Failed to read local file: The file changed while it was read");
    }
  }
  // Here, off the window's thread: the desktop's answer may take a PAC file's download.
  auto route = upload_route(job->context.desktop_proxy, job->request_url);
  if (!route) {
    return job->fail_with(ErrorCode::proxy_settings,
                          "Network request failed: " +
                              http_request_failure(job->request_url, route.error()));
  }
  if (job->answered) return;  // cancelled meanwhile
  send(job, std::move(file), std::move(rewritten), std::move(route).value());
}

// Waits at the gate with `place`, then prepares the try on the blocking pool. A cancel while it
// waits takes it out of the line; one while it prepares answers at once and gives the permit back.
void enter_line(const std::shared_ptr<Job>& job, UploadGate::Place place) {
  struct Line {
    std::mutex mutex;
    UploadGate::Claim claim;
  };
  auto line = std::make_shared<Line>();
  auto leave = [line](Job& j) {
    std::lock_guard lock(line->mutex);
    if (line->claim.withdraw()) j.cancelled();
  };
  if (!job->control->at_step(job->hook(leave))) {
    place.drop();
    return job->cancelled();
  }
  UploadGate::Claim claim = place.claim([job](UploadGate::Permit permit) {
    job->permit = std::move(permit);
    if (!job->control->at_step(job->hook([](Job& j) { j.cancelled(); }))) return job->cancelled();
    if (job->events && job->args.report_start) job->events->started();
    job->context.runtime.spawn_blocking([job] { prepare(job); });
  });
  {
    std::lock_guard lock(line->mutex);
    line->claim = claim;
  }
  if (job->control->cancelled()) leave(*job);  // a cancel that came before the claim was kept
}

}  // namespace

Json to_json(const UploadResult& r) {
  Json out = Json::object();
  out["filePath"] = r.file_path;
  out["fileName"] = r.file_name;
  out["success"] = r.success;
  put_result_fields(out, r);
  if (!r.success) put_error_code(out, r.error_code, r.error_params);
  if (r.reused) out["reused"] = true;
  if (r.history_id) out["historyId"] = *r.history_id;
  return out;
}

void upload_image(UploadArgs args, UploadContext context, UploadGate::Place place,
                  std::shared_ptr<UploadControl> control, std::function<void(UploadResult)> done) {
  auto job = std::make_shared<Job>(std::move(args), std::move(context), std::move(control),
                                   std::move(done));
  job->place = std::move(place);
  History* history = job->context.history;
  if (history) {
    job->session = history->begun_session();
    // Opened while the file goes out, so that its record need not wait for the opening.
    if (job->args.history) history->store().prepare();
  }
  if (job->args.source_url) {
    // Checked before anything else: a refused address sends nothing.
    job->file_name = address_file_name(*job->args.source_url);
    auto source = check_source_address(*job->args.source_url);
    if (!source) return job->fail_with(ErrorCode::source_refused, source.error());
    job->source = std::move(source->href);
  } else {
    job->file_name = std::string(paths::file_name(job->args.file_path).value_or("image.jpg"));
  }
  if (job->args.request_id)
    job->events = std::make_shared<EventRelay>(job->context.runtime, job->context.events,
                                               *job->args.request_id);
  if (job->args.is_guest && !job->args.account_id) job->args.account_id = kGuestAccountId;

  if (job->args.is_guest) {
    auto settings = load_guest_settings(settings_candidates(job->context.settings_file));
    if (!settings) return job->fail_with(ErrorCode::settings_guest, settings.error());
    job->address = std::string(trim_white_space(settings->upload_url));
    job->key = std::move(settings->api_key);
  } else {
    job->address = std::string(trim_white_space(job->args.api_url));
    job->key = job->args.api_key;
    if (job->args.album_id && !is_blank(*job->args.album_id)) job->album_id = job->args.album_id;
  }
  auto allowed = service_url(job->address);
  if (!allowed) {
    Error refused = fail(ErrorCode::address_not_allowed, kInvalidApiUrl);
    auto parsed = url::parse(job->address);
    if (parsed && parsed->host && !parsed->host->empty())
      refused = std::move(refused).with("host", *parsed->host);
    return job->fail_with(std::move(refused));
  }
  job->request_url = std::move(allowed->href);
  job->host = allowed->host.value_or("");
  // Without a fingerprint (the system's digest failed) nothing this upload makes is given again.
  auto fingerprint = api_key_fingerprint(job->key);
  job->key_fingerprint = fingerprint.value_or("");
  job->unnamed_account_id =
      unnamed_account_id(job->request_url, fingerprint ? *fingerprint : "unknown");
  // An account upload that names no account, or names the guest's id (which only the guest
  // has), is recorded under the id its address and key give.
  if (!job->args.is_guest && (!job->args.account_id || *job->args.account_id == kGuestAccountId))
    job->args.account_id = job->unnamed_account_id;
  if (fingerprint)
    job->made = made_descriptor(job->args.is_guest, job->args.keep_location, job->album_id,
                                job->args.options);

  enter_line(job, std::move(job->place));
}

void UploadControl::cancel() {
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_ || finished_) return;
    cancelled_ = true;
    action = std::move(on_cancel_);
  }
  if (action) action();
}

bool UploadControl::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool UploadControl::at_step(std::function<void()> on_cancel) {
  std::function<void()> previous;  // released outside the lock
  std::lock_guard lock(mutex_);
  if (cancelled_) return false;
  previous = std::exchange(on_cancel_, std::move(on_cancel));
  return true;
}

void UploadControl::finished() {
  std::function<void()> previous;
  std::lock_guard lock(mutex_);
  finished_ = true;
  previous = std::move(on_cancel_);
}

std::shared_ptr<UploadControl> UploadRegistry::add(const std::string& request_id) {
  auto control = std::make_shared<UploadControl>();
  std::lock_guard lock(mutex_);
  entries_.emplace(request_id, control);
  return control;
}

void UploadRegistry::remove(const std::string& request_id,
                            const std::shared_ptr<UploadControl>& control) {
  std::lock_guard lock(mutex_);
  auto [from, to] = entries_.equal_range(request_id);
  for (auto it = from; it != to; ++it) {
    if (it->second == control) {
      entries_.erase(it);
      return;
    }
  }
}

void UploadRegistry::cancel(const std::string& request_id) {
  std::vector<std::shared_ptr<UploadControl>> found;
  {
    std::lock_guard lock(mutex_);
    auto [from, to] = entries_.equal_range(request_id);
    for (auto it = from; it != to; ++it) found.push_back(it->second);
  }
  for (auto& control : found) control->cancel();
}

std::uint64_t upload_bytes_sent() {
  return http_bytes_sent();
}

}  // namespace tolva
