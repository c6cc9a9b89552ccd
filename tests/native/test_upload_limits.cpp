// The upload engine's limits against the scripted loopback server: how large the service's answer
// may be, how long a connection, a paused request body and the answer may take (shortened through
// the test seam), and how many redirects are followed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <fstream>

#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

constexpr const char* kApi = "http://tolva.example/api/1/upload";
constexpr std::size_t kAnswerCap = 4 * 1024 * 1024;

const std::string kLead = std::string("error sending request for url (") + kApi + ")";
const std::string kTooLarge =
    "Failed to read response body: " + kLead + " -> the answer is too large: more than 4 MiB";

class UploadLimits : public LoopbackServiceTest {
 protected:
  void SetUp() override {
    limits();
    server_->reset();
  }
  void TearDown() override { route_through(*server_); }

  // The program's limits, with the ones given shortened.
  static void limits(long connect_ms = 0, long stall_ms = 0, long answer_ms = 0) {
    HttpSettings settings;
    if (connect_ms) settings.connect_timeout_ms = connect_ms;
    if (stall_ms) settings.stall_timeout_ms = stall_ms;
    if (answer_ms) settings.answer_timeout_ms = answer_ms;
    settings.ca_file = ca_->ca();
    override_http_settings_for_tests(settings);
  }

  Json upload(const std::string& file) { return front_.upload(account_args(file, kApi)); }

  TempDir dir_;
  Front front_;
};

// The largest resident size of this process since the last reset_peak_memory().
std::size_t peak_memory_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  ADD_FAILURE() << "no VmHWM in /proc/self/status";
  return 0;
}
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

TEST_F(UploadLimits, AnswerUpToTheCapReadsAndOneByteMoreFails) {
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;  // without a Content-Length, the size shows only while reading
    bool reads;
  } cases[] = {
      {"the cap, with its length", kAnswerCap, false, true},
      {"one byte over, with its length", kAnswerCap + 1, false, false},
      {"the cap, chunked", kAnswerCap, true, true},
      {"one byte over, chunked", kAnswerCap + 1, true, false},
  };
  std::string file = dir_.file("big.png", "img");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A success, padded with white space to the size.
    server_->rules(
        Json::array({Json{{"body", R"({"image":{"url":"https://tolvacdn.example/i.png"}})"},
                          {"padTo", c.size},
                          {"chunked", c.chunked}}}));
    Json got = upload(file);
    if (c.reads) {
      EXPECT_EQ(got["success"], true) << got["error"];
      EXPECT_EQ(got["url"], "https://tolvacdn.example/i.png");
    } else {
      EXPECT_EQ(got["success"], false);
      EXPECT_EQ(got["error"], kTooLarge);
    }
  }
}

// An answer that never ends, or announces more than memory holds, is cut off at the cap: the
// process does not grow with what the server sends.
TEST_F(UploadLimits, EndlessAnswersAreCutOffAtTheCap) {
  struct Case {
    const char* name;
    Json rule;
  } cases[] = {
      {"endless chunked answer", Json{{"action", "flood"}}},
      {"64 GiB Content-Length", Json{{"action", "flood"}, {"length", 64LL << 30}}},
  };
  std::string file = dir_.file("flood.png", "img");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->rules(Json::array({c.rule}));
    reset_peak_memory();
    std::size_t before = peak_memory_bytes();
    Json got = upload(file);
    EXPECT_EQ(got["error"], kTooLarge);
    // The answer's 4 MiB, with room for the allocator's slack and the sanitizer's quarantine.
    EXPECT_LT(peak_memory_bytes() - before, 64u << 20);
  }
}

struct LimitCase {
  const char* name;
  Json rule;
  std::size_t file_size;
  long stall_ms;
  long answer_ms;
  std::string error;
};

TEST_F(UploadLimits, TimeLimitsNameTheLimitReached) {
  const LimitCase cases[] = {
      // The file is larger than what the sockets between the engine and the server buffer.
      {"server stops reading the body", Json{{"action", "stall"}, {"after", 65536}}, 16u << 20,
       1'000, 0,
       "Network request failed: " + kLead + " -> the upload stalled: no data sent for 1 s"},
      {"body read, no answer", Json{{"action", "hang"}}, 200'000, 0, 1'000,
       "Network request failed: " + kLead + " -> no answer within 1 s after the upload"},
      {"status sent, body never finished",
       Json{{"action", "halt"}, {"body", R"({"image":{"url":"u"}})"}}, 200'000, 0, 1'500,
       "Failed to read response body: " + kLead +
           " -> the answer did not complete within 1500 ms after the upload"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir_.file("limit.png", std::string(c.file_size, 'L'));
    server_->reset();
    server_->rules(Json::array({c.rule}));
    limits(0, c.stall_ms, c.answer_ms);
    Json got = upload(file);
    EXPECT_EQ(got["error"], c.error);
    EXPECT_EQ(server_->requests_without_bodies().size(), 1u);
  }
}

// A body that keeps moving may take far longer than the answer is given: only a pause counts.
TEST_F(UploadLimits, SlowSteadyUploadOutlastsTheAnswerLimit) {
  limits(0, 1'000, 1'000);
  // The server reads the first 2 MiB at about 800 KB/s, some two and a half seconds, and the rest
  // at once: the rest is larger than the sockets buffer, so the body ends after the slow part.
  server_->rules(Json::array(
      {Json{{"action", "trickle"}, {"chunk", 16384}, {"every", 0.02}, {"slow", 2 << 20}}}));
  Json got = upload(dir_.file("slow.png", std::string(12u << 20, 'S')));
  EXPECT_EQ(got["success"], true) << got["error"];
  EXPECT_EQ(got["url"], "https://tolvacdn.example/images/slow.png");
  Json reqs = server_->requests_without_bodies();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_GT(reqs[0]["bodyLength"].get<std::size_t>(), 12u << 20);
  EXPECT_EQ(std::to_string(reqs[0]["bodyLength"].get<std::size_t>()),
            header_of(reqs[0], "content-length"));
}

// The connect limit is libcurl's own; the shorter stall and answer limits do not run while the
// connection is being made.
TEST_F(UploadLimits, ConnectThatNeverCompletes) {
  // A listener whose queue of unaccepted connections is full: the kernel drops further SYNs, so a
  // connect to it never completes.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int fillers[2];
  for (int& f : fillers) {
    f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  std::string port = std::to_string(ntohs(addr.sin_port));
  setenv("http_proxy", ("http://127.0.0.1:" + port).c_str(), 1);
  limits(1'000, 200, 200);

  std::string error = upload(dir_.file("c.png"))["error"].get<std::string>();
  for (int f : fillers) close(f);
  close(listener);
  const std::string want = "Network request failed: " + kLead +
                           " -> Timeout was reached -> Failed to connect to 127.0.0.1 port " +
                           port + " after ";
  EXPECT_EQ(error.rfind(want, 0), 0u) << error;
}

TEST_F(UploadLimits, RedirectsAreFollowedAtMostThreeTimes) {
  std::string file = dir_.file("r.png", std::string(100'000, 'r'));
  for (int status : {307, 308}) {
    SCOPED_TRACE(status);
    server_->reset();
    server_->rules(
        Json::array({Json{{"status", status}, {"body", ""}, {"headers", {{"Location", kApi}}}}}));
    Json got = upload(file);
    EXPECT_EQ(got["error"], "Network request failed: " + kLead + " -> redirect to " + kApi +
                                " refused: too many redirects");
    Json reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 4u);   // the first request and three that followed it
    for (const auto& r : reqs) {  // each one the whole form again
      EXPECT_EQ(r["method"], "POST");
      EXPECT_GT(r["bodyLength"].get<std::size_t>(), 100'000u);
      EXPECT_EQ(r["bodyLength"], reqs[0]["bodyLength"]);
    }
  }

  // Three in a row still end at the answer.
  server_->reset();
  Json chain = Json::array();
  const char* hops[] = {"/api/1/upload", "/r/1", "/r/2", "/r/3"};
  for (int i = 0; i < 3; ++i)
    chain.push_back(
        Json{{"path", hops[i]},
             {"status", 308},
             {"body", ""},
             {"headers", {{"Location", std::string("http://tolva.example") + hops[i + 1]}}}});
  server_->rules(chain);
  Json got = upload(file);
  EXPECT_EQ(got["success"], true) << got["error"];
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3]["path"], "/r/3");
}

}  // namespace
}  // namespace tolva
