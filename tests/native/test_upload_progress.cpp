// Progress events, cancel_upload and the automatic retry, through the command table against the
// scripted loopback server: what the service sees (requests, their bodies, closed connections)
// and what the page would be told (events, answers).
#include <gtest/gtest.h>

#include <condition_variable>
#include <ctime>

#include "core/upload/gate.h"
#include "core/upload/proxy.h"
#include "core/upload/retry.h"
#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

constexpr const char* kApi = "http://tolva.example/api/1/upload";
constexpr const char* kSlowApi = "http://tolva.example/slow/upload";
constexpr std::size_t kMiB = 1024 * 1024;

struct Seen {
  std::string name;
  Json payload;
  Clock::time_point at;
};

class UploadProgress : public LoopbackServiceTest {
 protected:
  void SetUp() override {
    server_->reset();
    RetrySettings fast;
    fast.first_wait = std::chrono::milliseconds(20);
    override_retry_settings_for_tests(fast);
    front_.services.upload_events = [this](const UploadEvent& e) {
      events_.push_back({e.name, e.payload, Clock::now()});
    };
  }
  void TearDown() override {
    server_->reset();  // lets go of anything held
    override_retry_settings_for_tests(RetrySettings{});
    route_through(*server_);
  }

  static Json with_id(Json args, const std::string& id, std::optional<unsigned> attempts = {}) {
    args["requestId"] = id;
    if (attempts) args["maxAttempts"] = *attempts;
    return args;
  }
  void cancel(const std::string& id) {
    std::optional<Result<Json>> answer;
    ASSERT_TRUE(front_.table.dispatch("cancel_upload", Json{{"requestId", id}},
                                      [&](Result<Json> r) { answer.emplace(std::move(r)); }));
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_TRUE(answer->value().is_null());
  }
  std::vector<Seen> events_of(const std::string& name, const std::string& id) const {
    std::vector<Seen> out;
    for (const auto& e : events_)
      if (e.name == name && e.payload["requestId"] == id) out.push_back(e);
    return out;
  }
  // Ten uploads that take the gate's ten permits and keep them: the server holds their answers.
  void fill_gate(std::size_t count = 10) {
    server_->rules(rules_);
    for (std::size_t i = 0; i < count; ++i) {
      std::string name = "held" + std::to_string(i) + ".png";
      front_.start(name, account_args(dir_.file(name, name), kApi));
    }
    ASSERT_TRUE(eventually([&] { return server_->held() == static_cast<int>(count); }));
  }
  std::size_t requests_for(const std::string& file) const {
    std::size_t n = 0;
    for (const auto& r : server_->requests_without_bodies()) n += r["fileName"] == file;
    return n;
  }
  const Json& answer(const std::string& tag) const { return front_.answers.at(tag).value(); }
  bool answered(const std::string& tag) const { return front_.answers.count(tag) > 0; }

  Json rules_ = Json::array({Json{{"path", "/api/1/upload"}, {"action", "hold"}}});
  TempDir dir_;
  Front front_;
  std::vector<Seen> events_;
};

// A large body read slowly by the service: progress rises step by step to the body's length,
// at most ten reports a second, the last one before the answer. Without a requestId the same
// upload reports nothing.
TEST_F(UploadProgress, ReportsTheBodyAsItGoesOut) {
  server_->rules(Json::array({Json{{"action", "trickle"}, {"chunk", 1 << 20}, {"every", 0.06}}}));
  std::string file = dir_.file("large.png", std::string(20 * kMiB, 'p'));

  auto started = Clock::now();
  Json got = front_.upload(with_id(account_args(file, kApi), "big"));
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  ASSERT_EQ(got["success"], true) << got["error"];
  auto progress = events_of("uploadProgress", "big");
  ASSERT_GE(progress.size(), 5u);
  const std::uint64_t total = server_->requests_without_bodies()[0]["bodyLength"];
  std::uint64_t last = 0;
  for (const auto& e : progress) {
    EXPECT_GT(e.payload["sent"].get<std::uint64_t>(), last);
    EXPECT_EQ(e.payload["total"].get<std::uint64_t>(), total);
    last = e.payload["sent"];
  }
  EXPECT_EQ(last, total);
  EXPECT_LE(progress.size(), static_cast<std::size_t>(seconds * 10) + 2);
  EXPECT_EQ(events_.size(), progress.size());  // nothing else, nothing for another id

  events_.clear();
  server_->reset();
  server_->rules(Json::array({Json{{"action", "trickle"}, {"chunk", 4 << 20}, {"every", 0.06}}}));
  EXPECT_EQ(front_.upload(account_args(file, kApi))["success"], true);
  EXPECT_TRUE(events_.empty());
}

// Asked for, uploadStarted tells when a try takes its permit: not while it waits in the line,
// before its first progress, and once more for a try after a retry wait.
TEST_F(UploadProgress, ReportsWhenEachTryTakesItsPermit) {
  fill_gate();
  auto starting = [](std::string file, std::string id) {
    Json args = with_id(account_args(std::move(file), kApi), id);
    args["reportStart"] = true;
    return args;
  };
  // The kinds of event an upload reported, in order, repeats of one kind counted once.
  auto kinds = [this](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& e : events_)
      if (e.payload["requestId"] == id && (out.empty() || out.back() != e.name)) out.push_back(e.name);
    return out;
  };
  front_.start("queued", starting(dir_.file("queued.png", "q"), "q"));
  ASSERT_TRUE(eventually([&] { return front_.engine.gate().waiting() == 1; }));
  front_.run_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_TRUE(events_of("uploadStarted", "q").empty());

  server_->release(1);
  ASSERT_TRUE(front_.run_until([&] { return !events_of("uploadStarted", "q").empty(); }));
  ASSERT_TRUE(eventually([&] { return server_->held() == 10; }));  // nine of the ten, and this one
  server_->release(20);
  ASSERT_TRUE(front_.run_until([&] { return answered("queued"); }));
  EXPECT_EQ(answer("queued")["success"], true);
  EXPECT_EQ(kinds("q"), (std::vector<std::string>{"uploadStarted", "uploadProgress"}));
  front_.run_until_answers(11);

  server_->reset();
  server_->rules(Json::array({Json{{"status", 503}, {"body", "{}"}, {"times", 1}}}));
  events_.clear();
  EXPECT_EQ(front_.upload(starting(dir_.file("again.png", "a"), "a"))["success"], true);
  EXPECT_EQ(kinds("a"), (std::vector<std::string>{"uploadStarted", "uploadProgress", "uploadRetry",
                                             "uploadStarted", "uploadProgress"}));
}

// Waiting at the gate: the upload leaves the line at once, and is never sent; the next in line
// gets the next permit.
TEST_F(UploadProgress, CancelWhileWaitingLeavesTheLine) {
  fill_gate();
  front_.start("cancelled", with_id(account_args(dir_.file("c.png", "c"), kApi), "c"));
  front_.start("next", account_args(dir_.file("next.png", "n"), kApi));
  ASSERT_TRUE(eventually([&] { return front_.engine.gate().waiting() == 2; }));
  cancel("c");
  ASSERT_TRUE(front_.run_until([&] { return answered("cancelled"); }));
  EXPECT_EQ(answer("cancelled")["success"], false);
  EXPECT_EQ(answer("cancelled")["error"], "Cancelled");
  EXPECT_EQ(answer("cancelled")["fileName"], "c.png");
  EXPECT_EQ(front_.engine.gate().waiting(), 1u);

  server_->release(1);
  ASSERT_TRUE(eventually([&] { return server_->requests_without_bodies().size() == 11; }));
  EXPECT_EQ(server_->requests_without_bodies()[10]["fileName"], "next.png");
  cancel("c");  // finished: nothing happens
  server_->release(20);
  front_.run_until_answers(12);
  EXPECT_EQ(requests_for("c.png"), 0u);
  EXPECT_EQ(front_.engine.gate().free_permits(), 10u);
}

// A cancel in the same turn as the call, before the upload has reached the gate's line: the call
// is known by its requestId from the moment it is received. (The gate is full, so that no worker
// can have taken the upload further meanwhile.)
TEST_F(UploadProgress, CancelRightAfterTheCall) {
  fill_gate();
  for (int i = 0; i < 3; ++i) {
    std::string id = "now" + std::to_string(i);
    front_.start(id, with_id(account_args(dir_.file(id + ".png", id), kApi), id));
    cancel(id);
  }
  ASSERT_TRUE(front_.run_until([&] { return answered("now0") && answered("now1") && answered("now2"); }));
  for (const char* id : {"now0", "now1", "now2"}) EXPECT_EQ(answer(id)["error"], "Cancelled") << id;
  EXPECT_EQ(front_.engine.gate().waiting(), 0u);
  server_->release(10);
  front_.run_until_answers(13);
  for (const char* file : {"now0.png", "now1.png", "now2.png"}) EXPECT_EQ(requests_for(file), 0u) << file;
  EXPECT_EQ(front_.engine.gate().free_permits(), 10u);
}

// Sending: the transfer stops, the service sees its connection close with the body cut short,
// the permit admits the next upload at once, and that one gets a connection of its own.
TEST_F(UploadProgress, CancelWhileSendingClosesTheConnection) {
  rules_.push_back(Json{{"path", "/slow/upload"}, {"action", "trickle"}, {"chunk", 65536},
                        {"every", 0.05}});
  fill_gate(9);
  front_.start("cancelled", with_id(account_args(dir_.file("s.png", std::string(8 * kMiB, 's')),
                                                  kSlowApi),
                                     "s"));
  front_.start("next", account_args(dir_.file("next.png", "n"), kApi));
  ASSERT_TRUE(front_.run_until([&] { return !events_of("uploadProgress", "s").empty(); }));
  ASSERT_EQ(server_->open(), 10);

  cancel("s");
  ASSERT_TRUE(front_.run_until([&] { return answered("cancelled"); }));
  EXPECT_EQ(answer("cancelled")["error"], "Cancelled");
  // The tenth permit goes on while the nine others are still held.
  ASSERT_TRUE(eventually([&] { return requests_for("next.png") == 1; }, std::chrono::seconds(5)));
  ASSERT_TRUE(eventually([&] { return server_->open() == 10; }));  // 9 held + next, not s
  Json reqs = server_->requests_without_bodies();
  const Json* cut = nullptr;
  const Json* next = nullptr;
  for (const auto& r : reqs) {
    if (r["fileName"] == "s.png") cut = &r;
    if (r["fileName"] == "next.png") next = &r;
  }
  ASSERT_NE(cut, nullptr);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ((*cut)["complete"], false);
  EXPECT_LT((*cut)["bodyLength"].get<std::size_t>(), 8 * kMiB);
  EXPECT_NE((*cut)["connection"], (*next)["connection"]);
  server_->release(20);
  front_.run_until_answers(11);
}

// A proxy choice that blocks while the desktop's settings are asked (a PAC file that takes its
// time); everything goes to the loopback server.
class SlowProxySource : public ProxySource {
 public:
  explicit SlowProxySource(std::string proxy) : proxy_(std::move(proxy)) {}
  Result<std::optional<std::string>> proxy_for(const std::string& url) override {
    if (url.find("/blocked/") != std::string::npos) {
      std::unique_lock lock(mutex_);
      ++entered_;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    return std::optional<std::string>(proxy_);
  }
  void wait_entered() {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return entered_ > 0; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::string proxy_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int entered_ = 0;
  bool released_ = false;
};

// Preparing (the file opened, the route asked for): the upload answers at once and gives its
// permit to the next in line; what it was preparing is never sent.
TEST_F(UploadProgress, CancelWhilePreparingGivesThePermitOn) {
  SlowProxySource slow(server_->proxy());
  for (auto name : kProxyVariables) unsetenv(std::string(name).c_str());
  front_.services.desktop_proxy = &slow;
  fill_gate(9);
  front_.start("cancelled", with_id(account_args(dir_.file("r.png", "r"),
                                                  "http://tolva.example/blocked/upload"),
                                     "r"));
  front_.start("next", account_args(dir_.file("next.png", "n"), kApi));
  slow.wait_entered();
  cancel("r");
  ASSERT_TRUE(front_.run_until([&] { return answered("cancelled"); }));
  EXPECT_EQ(answer("cancelled")["error"], "Cancelled");
  ASSERT_TRUE(eventually([&] { return requests_for("next.png") == 1; }, std::chrono::seconds(5)));
  slow.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(requests_for("r.png"), 0u);
  server_->release(20);
  front_.run_until_answers(11);
  front_.services.desktop_proxy = nullptr;
}

// Waiting to retry: the wait is called off and the upload answers at once.
TEST_F(UploadProgress, CancelWhileWaitingToRetry) {
  server_->rules(
      Json::array({Json{{"status", 503}, {"headers", {{"Retry-After", "30"}}}, {"body", "{}"}}}));
  front_.start("w", with_id(account_args(dir_.file("w.png", "w"), kApi), "w"));
  ASSERT_TRUE(front_.run_until([&] { return !events_of("uploadRetry", "w").empty(); }));
  EXPECT_GE(events_of("uploadRetry", "w")[0].payload["waitMs"].get<long>(), 30'000);
  auto cancelled_at = Clock::now();
  cancel("w");
  ASSERT_TRUE(front_.run_until([&] { return answered("w"); }, std::chrono::seconds(5)));
  EXPECT_LT(Clock::now() - cancelled_at, std::chrono::seconds(2));
  EXPECT_EQ(answer("w")["error"], "Cancelled");
  EXPECT_EQ(server_->requests_without_bodies().size(), 1u);
  EXPECT_EQ(front_.engine.gate().free_permits(), 10u);
}

struct RetryCase {
  const char* name;
  Json rules;
  unsigned attempts;
  bool success;
  std::size_t requests;
  std::vector<std::string> reasons;  // of the uploadRetry events, in order
  std::string error;                 // of a failure
};

// Only what never reached the service, or that it asked to have sent again, is tried again.
TEST_F(UploadProgress, RetriesOnlyWhatTheServiceAskedForOrNeverSaw) {
  const std::string refused_503 = "Upload failed (HTTP 503)";
  const Json busy = Json{{"status", 503}, {"body", "<html>busy</html>"}, {"times", 2}};
  const RetryCase cases[] = {
      {"503 twice, then the image", Json::array({busy}), 3, true, 3,
       {"Server returned non-JSON response (HTTP 503)",
        "Server returned non-JSON response (HTTP 503)"},
       ""},
      {"503 every time: the last try's text", Json::array({Json{{"status", 503}, {"body", "{}"}}}),
       3, false, 3, {refused_503, refused_503}, refused_503},
      {"503 with retrying off", Json::array({Json{{"status", 503}, {"body", "{}"}}}), 1, false, 1,
       {}, refused_503},
      {"429 with the service's message, then the image",
       Json::array({Json{{"status", 429},
                         {"body", R"({"error":{"message":"Flood protection"}})"},
                         {"times", 1}}}),
       3, true, 2, {"Flood protection"}, ""},
      {"an invalid key", Json::array({Json{{"status", 400},
                                           {"body", R"({"error":{"message":"Invalid API key"}})"}}}),
       3, false, 1, {}, "Invalid API key"},
      {"a reset once the body was read", Json::array({Json{{"action", "drop"}}}), 3, false, 1, {},
       ""},
      {"a 500", Json::array({Json{{"status", 500}, {"body", "{}"}}}), 3, false, 1, {},
       "Upload failed (HTTP 500)"},
  };
  std::string file = dir_.file("r.png", "retry me");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    // A connection kept from an earlier upload, so that a reset one is a reused connection, which
    // libcurl would otherwise send again on its own.
    ASSERT_EQ(front_.upload(account_args(dir_.file("warm.png"), kApi))["success"], true);
    server_->reset();
    server_->rules(c.rules);
    events_.clear();
    Json got = front_.upload(with_id(account_args(file, kApi), "r", c.attempts));
    EXPECT_EQ(got["success"], c.success) << got["error"];
    EXPECT_EQ(server_->requests_without_bodies().size(), c.requests);
    auto retries = events_of("uploadRetry", "r");
    ASSERT_EQ(retries.size(), c.reasons.size());
    for (std::size_t i = 0; i < retries.size(); ++i) {
      const Json& p = retries[i].payload;
      EXPECT_EQ(p["attempt"], i + 2);
      EXPECT_EQ(p["reason"], c.reasons[i]);
      long nominal = 20L << i;  // the shortened first wait, doubled
      EXPECT_GE(p["waitMs"].get<long>(), nominal);
      EXPECT_LE(p["waitMs"].get<long>(), nominal * 5 / 4);
    }
    if (!c.success && !c.error.empty()) {
      EXPECT_EQ(got["error"], c.error);
    } else if (!c.success) {
      EXPECT_TRUE(got["error"].get<std::string>().starts_with("Network request failed: "))
          << got["error"];
    }
    EXPECT_EQ(front_.engine.gate().free_permits(), 10u);
  }
}

// The service's Retry-After is waited out in full (it is not shortened for the tests), and the
// permit is free meanwhile.
TEST_F(UploadProgress, HonoursRetryAfter) {
  server_->rules(Json::array({Json{{"status", 429},
                                   {"headers", {{"Retry-After", "2"}}},
                                   {"body", R"({"error":{"message":"Slow down"}})"},
                                   {"times", 1}}}));
  front_.start("ra", with_id(account_args(dir_.file("ra.png", "ra"), kApi), "ra"));
  ASSERT_TRUE(front_.run_until([&] { return !events_of("uploadRetry", "ra").empty(); }));
  EXPECT_EQ(front_.engine.gate().free_permits(), 10u);
  front_.run_until_answers(1);
  EXPECT_EQ(answer("ra")["success"], true) << answer("ra")["error"];
  Json reqs = server_->requests_without_bodies();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_GE(reqs[1]["arrived"].get<double>() - reqs[0]["arrived"].get<double>(), 2.0);
  const Json retry = events_of("uploadRetry", "ra")[0].payload;
  EXPECT_GE(retry["waitMs"].get<long>(), 2000);
  EXPECT_LE(retry["waitMs"].get<long>(), 2500);
  EXPECT_EQ(retry["reason"], "Slow down");
}

// No connection at all (the proxy's port refuses): tried three times, the last try's text.
TEST_F(UploadProgress, RetriesAConnectionThatCouldNotBeMade) {
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(unused_port())).c_str(), 1);
  Json got = front_.upload(with_id(account_args(dir_.file("n.png", "n"), kApi), "n"));
  EXPECT_EQ(got["success"], false);
  auto retries = events_of("uploadRetry", "n");
  ASSERT_EQ(retries.size(), 2u);
  const std::string refused = "Network request failed: error sending request for url (" +
                              std::string(kApi) + ") -> Couldn't connect to server -> ";
  for (const auto& text : {retries[0].payload["reason"], retries[1].payload["reason"], got["error"]})
    EXPECT_TRUE(text.get<std::string>().starts_with(refused)) << text;
}

TEST(RetryRules, RetryAfterAndWaits) {
  const std::time_t now = 1445412480;  // Wed, 21 Oct 2015 07:28:00 GMT
  struct Case {
    const char* value;
    std::optional<long> seconds;
  } cases[] = {
      {"2", 2},
      {"0", 0},
      {"120", 120},
      {"99999999", 86400},
      {"Wed, 21 Oct 2015 07:28:30 GMT", 30},
      {"Wednesday, 21-Oct-15 07:29:00 GMT", 60},
      {"Wed Oct 21 07:28:10 2015 GMT", 10},
      {"Tue, 20 Oct 2015 07:28:00 GMT", 0},  // in the past
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
      {"Wed, 21 Oct 2015", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto got = parse_retry_after(c.value, now);
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (got) {
      EXPECT_EQ(got->count(), *c.seconds);
    }
  }
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  EXPECT_EQ(retry_wait(2, std::nullopt, 0), milliseconds(1000));
  EXPECT_EQ(retry_wait(3, std::nullopt, 0), milliseconds(2000));
  EXPECT_EQ(retry_wait(4, std::nullopt, 1), milliseconds(5000));  // 4 s and a quarter more
  EXPECT_EQ(retry_wait(2, seconds(2), 0), milliseconds(2000));
  EXPECT_EQ(retry_wait(2, seconds(0), 1), milliseconds(0));
  EXPECT_EQ(retry_wait(2, seconds(120), 0), milliseconds(60'000));
  EXPECT_EQ(retry_wait(2, seconds(59), 1), milliseconds(60'000));
}

}  // namespace
}  // namespace tolva
