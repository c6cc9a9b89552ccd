// Every way an upload fails, caused for real (the scripted loopback server's refusals, resets and
// silences, time limits shortened through the test seam, missing and special files, oversized
// answers, refusing statuses), and what the answer says of it: the failure text as it has always
// read, and beside it the code and parameters by which the front ends tell failures apart.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

// Drives real uploads into failure and compares the JSON answer with an expected text, code and
// parameters. A table of causes supplies the server's script, the network route and the time
// limits, and one loop sets these up and runs the upload for each row. The route lives in the
// process's environment and the limits and retry waits in overrides, so the fixture restores them
// around each test and the loop sets route and limits anew per row. Two smaller tests cover
// success, cancelling and the mapping between codes and names.
constexpr const char* kApi = "http://tolva.example/api/1/upload";
const std::string kLead = std::string("error sending request for url (") + kApi + ")";
// Built from kLead, so it must stay below it. kLead is also used alone, since a failure while
// reading the answer has the same middle part behind a different opening.
const std::string kNetwork = "Network request failed: " + kLead + " -> ";

class UploadFailures : public LoopbackServiceTest {
 protected:
  void SetUp() override {
    limits();
    server_->reset();
    RetrySettings fast;
    // Rows that retry would otherwise spend the default waits between tries.
    fast.first_wait = std::chrono::milliseconds(20);
    override_retry_settings_for_tests(fast);
  }
  // Runs after a failed ASSERT too, so a row that stops halfway leaves no closed port, missing
  // proxy or one-second limit to the next test.
  void TearDown() override {
    override_retry_settings_for_tests(RetrySettings{});
    route_through(*server_);
    limits();
  }

  // Zero keeps the default of HttpSettings: limits(0, 1000, 0) shortens the stall limit alone.
  // Each call starts from a new object, so nothing carries over from the call before, and the CA
  // file has to be set again each time.
  static void limits(long connect_ms = 0, long stall_ms = 0, long answer_ms = 0) {
    HttpSettings settings;
    if (connect_ms) settings.connect_timeout_ms = connect_ms;
    if (stall_ms) settings.stall_timeout_ms = stall_ms;
    if (answer_ms) settings.answer_timeout_ms = answer_ms;
    settings.ca_file = ca_->ca();
    override_http_settings_for_tests(settings);
  }

  TempDir dir_;
  Front front_;
};

// One row of the table, filled by position: a row that needs stall_ms or answer_ms must also spell
// out an empty route before them.
struct Cause {
  const char* name;
  // A function and not ready arguments, so that the row's file is made only when its turn comes.
  std::function<Json(TempDir&)> upload_args;  // after the server's rules and the route are set
  Json rules;                                 // the server's, or null for none
  std::string text;  // the error text, whole or (ending in "...") its start
  std::string code;
  Json params;                          // the errorParams expected; null: none
  std::function<void()> route = [] {};  // how the engine reaches the service, when not the proxy
  long stall_ms = 0, answer_ms = 0;
};

// A wanted "abc..." accepts "abcdef", because only the "abc" before the dots is compared, at
// position 0. Rows use this where the rest of the text varies or is not pinned down. A want of
// just "..." would accept anything.
bool text_matches(const std::string& got, const std::string& want) {
  if (want.size() >= 3 && want.ends_with("...")) {
    return got.rfind(want.substr(0, want.size() - 3), 0) == 0;
  }
  return got == want;
}

TEST_F(UploadFailures, EachCauseHasItsCodeAndItsTextUnchanged) {
  // Chosen once, before the table, because the expected text and the route of the
  // refused-connection row must name the same port.
  const std::string port = std::to_string(unused_port());
  auto file = [](std::size_t size) {
    return
        [size](TempDir& d) { return account_args(d.file("f.png", std::string(size, 'f')), kApi); };
  };
  // Like file, with the number of tries set. Rows with 2 or 3 tries expect "attempts" in the
  // parameters; those with a single try expect none.
  auto attempts = [](unsigned n, std::size_t size) {
    return [n, size](TempDir& d) {
      Json args = account_args(d.file("f.png", std::string(size, 'f')), kApi);
      args["maxAttempts"] = n;
      return args;
    };
  };
  const std::string html = "<html><body>413 Request Entity Too Large</body></html>";
  // Sizes are picked to reach the intended failure. The stalled body is 16 MiB, so that socket
  // buffers cannot swallow it whole and let the sending finish; the flood announces 8 MiB, twice
  // the 4 MiB that is read.
  const Cause causes[] = {
      {"the service's name does not resolve, no proxy", attempts(1, 10), nullptr,
       kNetwork + "Couldn't resolve host name -> Could not resolve host: tolva.example",
       "network.resolve", Json{{"host", "tolva.example"}},
       [] {
         // With a proxy set, the proxy would be handed the name and nothing would be looked up
         // here. HTTP_PROXY in capitals is not listed because libcurl does not read it.
         for (const char* v : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                               "no_proxy", "NO_PROXY"})
           unsetenv(v);
       }},
      {"every try refused: the proxy's port is closed", attempts(2, 10), nullptr,
       kNetwork + "Couldn't connect to server -> Failed to connect to 127.0.0.1 port " + port +
           "...",
       "network.connect", Json{{"host", "tolva.example"}, {"attempts", 2}},
       [port] { setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1); }},
      {"connection reset without an answer", file(10), Json::array({Json{{"action", "drop"}}}),
       kNetwork + "...", "network.reset", nullptr},
      {"connection closed without an answer", file(10), Json::array({Json{{"action", "close"}}}),
       kNetwork + "Server returned nothing (no headers, no data)...", "network.reset", nullptr},
      {"the server stops reading the body", file(16u << 20),
       Json::array({Json{{"action", "stall"}, {"after", 65536}}}),
       kNetwork + "the upload stalled: no data sent for 1 s", "network.timeout.stall", nullptr,
       [] {}, 1'000, 0},
      {"the body is read, no answer comes", file(200'000), Json::array({Json{{"action", "hang"}}}),
       kNetwork + "no answer within 1 s after the upload", "network.timeout.total", nullptr, [] {},
       0, 1'000},
      {"an answer larger than is read", file(10),
       Json::array({Json{{"action", "flood"}, {"length", 8 << 20}}}),
       "Failed to read response body: " + kLead + " -> the answer is too large: more than 4 MiB",
       "answer.tooLarge", nullptr},
      {"413 with a page of the server's", file(10),
       Json::array({Json{{"status", 413}, {"body", html}}}),
       "Server returned non-JSON response (HTTP 413)", "http.status", Json{{"status", 413}}},
      {"a success status with a body that is not JSON", file(10),
       Json::array({Json{{"status", 200}, {"body", "<html>ok</html>"}}}),
       "Server returned non-JSON response (HTTP 200)", "answer.notJson", Json{{"status", 200}}},
      {"the service's own message", file(10),
       Json::array(
           {Json{{"status", 400},
                 {"body", R"({"status_code":400,"error":{"message":"Duplicated upload"}})"}}}),
       "Duplicated upload", "answer.serviceError",
       Json{{"message", "Duplicated upload"}, {"status", 400}}},
      {"busy at every try", attempts(3, 10),
       Json::array(
           {Json{{"status", 503},
                 {"body", R"({"status_code":503,"error":{"message":"Try again later"}})"}}}),
       "Try again later", "service.busy",
       Json{{"message", "Try again later"}, {"status", 503}, {"attempts", 3}}},
      {"busy with no message, one try only", attempts(1, 10),
       Json::array({Json{{"status", 429}, {"body", "slow down"}}}),
       "Server returned non-JSON response (HTTP 429)", "http.status", Json{{"status", 429}}},
      {"a missing file", [](TempDir& d) { return account_args(d / "gone.png", kApi); }, nullptr,
       "Failed to read local file: No such file or directory (os error 2)", "file.missing",
       nullptr},
      {"a folder",
       [](TempDir& d) {
         // The path exists and ends like an image, so the refusal can come only from what it is.
         std::string folder = d / "folder.png";
         mkdir(folder.c_str(), 0700);
         return account_args(folder, kApi);
       },
       nullptr, "Failed to read local file: Is a directory (os error 21)", "file.notRegular",
       nullptr},
      {"a named pipe",
       [](TempDir& d) {
         std::string pipe = d / "pipe.png";
         // A blocking open for reading waits until some writer opens the pipe, and none does here,
         // so an engine that simply opened it would hang this row.
         mkfifo(pipe.c_str(), 0600);
         return account_args(pipe, kApi);
       },
       nullptr, "Failed to read local file: Not a regular file", "file.notRegular", nullptr},
      {"an API address off the service's hosts",
       [](TempDir& d) {
         // The file is real, which leaves the address as the only cause. The expected parameter
         // holds the host alone, without scheme or path.
         return account_args(d.file("f.png"), "https://elsewhere.example/api/1/upload");
       },
       nullptr, "Please check the valid API URL in your account dashboard", "address.notAllowed",
       Json{{"host", "elsewhere.example"}}},
      {"a redirect away from the service's hosts", file(10),
       Json::array(
           {Json{{"status", 302}, {"headers", {{"Location", "http://elsewhere.example/"}}}}}),
       kNetwork + "redirect to http://elsewhere.example/ refused: the address is not on the "
                  "service's hosts",
       "redirect.refused", nullptr},
  };
  for (const Cause& c : causes) {
    SCOPED_TRACE(c.name);
    server_->reset();
    // Must come before the row's own route, which changes the same environment; the other way
    // round, the closed port or the missing proxy would be overwritten.
    route_through(*server_);
    c.route();
    limits(0, c.stall_ms, c.answer_ms);
    // Null is skipped, which leaves the server as reset() made it.
    if (!c.rules.is_null()) server_->rules(c.rules);
    Json got = front_.upload(c.upload_args(dir_));
    EXPECT_EQ(got["success"], false) << got.dump();
    // get<std::string>() below throws on anything but a string, so this stops the test, and with
    // it the remaining rows.
    ASSERT_TRUE(got["error"].is_string()) << got.dump();
    EXPECT_TRUE(text_matches(got["error"].get<std::string>(), c.text)) << got["error"];
    // The null default turns an absent code into a plain mismatch that prints the whole answer.
    EXPECT_EQ(got.value("errorCode", Json()), c.code) << got.dump();
    if (c.params.is_null())
      EXPECT_FALSE(got.contains("errorParams")) << got.dump();
    else
      EXPECT_EQ(got.value("errorParams", Json()), c.params) << got.dump();
  }
}

// A success carries no code; a cancelled upload carries "cancelled" beside its text.
TEST_F(UploadFailures, SuccessHasNoCodeAndCancelHasItsOwn) {
  Json ok = front_.upload(account_args(dir_.file("ok.png"), kApi));
  EXPECT_EQ(ok["success"], true);
  EXPECT_FALSE(ok.contains("errorCode"));

  server_->rules(Json::array({Json{{"action", "hold"}}}));
  Json args = account_args(dir_.file("held.png"), kApi);
  args["requestId"] = "held";
  front_.start("held", args);
  // Cancelling before the server holds the request would test an upload that has not reached it
  // yet.
  front_.run_until([&] { return server_->held() == 1; });
  front_.table.dispatch("cancel_upload", Json{{"requestId", "held"}}, [](Result<Json>) {});
  front_.run_until_answers(2);
  // A cancelled upload is still an ok Result; the failure is told inside its JSON.
  ASSERT_TRUE(front_.answers.at("held").ok());
  const Json& got = front_.answers.at("held").value();
  EXPECT_EQ(got["error"], "Cancelled");
  EXPECT_EQ(got["errorCode"], "cancelled");
}

// Every code has a name, and the names read back to their codes.
TEST(ErrorCodes, NamesAreUniqueAndReadBack) {
  // Holds views and not copies, so the names must outlive the loop.
  std::set<std::string_view> seen;
  for (ErrorCode code : all_error_codes()) {
    std::string_view name = error_code_name(code);
    EXPECT_TRUE(seen.insert(name).second) << name;
    // A starting value only; for the code "other" itself, the check rests on the returned true.
    ErrorCode back = ErrorCode::other;
    ASSERT_TRUE(error_code_from_name(name, back)) << name;
    EXPECT_EQ(back, code) << name;
  }
  // "network" is merely the first part of names such as "network.reset" and must not match.
  // Starting from internal shows that a failed lookup leaves its output untouched.
  ErrorCode none = ErrorCode::internal;
  EXPECT_FALSE(error_code_from_name("network", none));
  EXPECT_EQ(none, ErrorCode::internal);
}

}  // namespace
}  // namespace tolva
