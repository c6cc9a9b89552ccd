// Fixtures for the upload engine's tests: a test certificate authority made with openssl, the
// scripted loopback server of tests/servers/upload_server.py reached as the proxy of every
// request, and the command table with a stand-in main thread.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands.h"
#include "core/commands/native_commands.h"
#include "core/upload/engine.h"
#include "core/upload/upload_image.h"
#include "temp_dir.h"
#include "upload_seams.h"

namespace tolva::testing_support {

// A CA and a server certificate for the six service hosts and their sub-domains.
class TestCa {
 public:
  TestCa() {
    std::string d = dir_.str();
    std::string ext = dir_.file("ext.cnf",
                                "basicConstraints=CA:FALSE\nsubjectAltName=DNS:tolva.example,"
                                "DNS:*.tolva.example,DNS:tolvaimg.example,DNS:*.tolvaimg.example,"
                                "DNS:tolvapic.example,DNS:tolvacdn.example,"
                                "DNS:tolva-upload.example,DNS:tolvahost.example\n");
    std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    run("openssl req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
        "/ca.pem -days 2 -subj '/CN=Tolva Test CA'");
    run("openssl req" + ec + "-keyout " + d + "/server.key -out " + d +
        "/server.csr -subj '/CN=tolva.example'");
    run("openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d +
        "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + ext);
  }
  std::string ca() const { return dir_ / "ca.pem"; }
  std::string cert() const { return dir_ / "server.pem"; }
  std::string key() const { return dir_ / "server.key"; }

 private:
  static void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
      ADD_FAILURE() << "failed: " << command;
    }
  }
  TempDir dir_;
};

inline std::size_t append_to_string(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// The scripted server as a child process; it ends when its standard input closes.
class UploadServer {
 public:
  // `proxy_auth` ("user:password"): the proxy side wants these credentials (--proxy-auth).
  explicit UploadServer(const TestCa& ca, bool keep_bodies = true,
                        std::optional<std::string> proxy_auth = std::nullopt) {
    std::vector<std::string> words = {
        "python3", std::string(TOLVA_TEST_SERVERS) + "/upload_server.py",
        "--cert",  ca.cert(),
        "--key",   ca.key()};
    if (!keep_bodies) words.push_back("--no-bodies");
    if (proxy_auth) words.insert(words.end(), {"--proxy-auth", *proxy_auth});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Close-on-exec, so that a server started later holds no end of this one's pipes (its
    // standard input would never close).
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      execv("/usr/bin/python3", argv.data());
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    stdin_ = to_child[1];
    FILE* out = fdopen(from_child[0], "r");
    char line[256] = {};
    if (!out || !fgets(line, sizeof line, out)) {
      ADD_FAILURE() << "the upload server did not start";
    } else {
      port_ = Json::parse(line)["port"].get<int>();
    }
    if (out) fclose(out);
  }
  ~UploadServer() {
    close(stdin_);
    int status;
    waitpid(pid_, &status, 0);
  }
  UploadServer(const UploadServer&) = delete;
  UploadServer& operator=(const UploadServer&) = delete;

  int port() const { return port_; }
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

  Json admin(const std::string& path, const std::optional<Json>& body = std::nullopt) const {
    CURL* curl = curl_easy_init();
    std::string url = proxy() + "/_admin/" + path, answer, text = body ? body->dump() : "";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_string);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
      ADD_FAILURE() << "control request failed: " << curl_easy_strerror(rc);
      return Json();
    }
    return Json::parse(answer);
  }
  void rules(const Json& list) const { admin("rules", list); }
  void reset() const { admin("reset", Json::object()); }
  Json requests() const { return admin("requests"); }
  Json requests_without_bodies() const { return admin("requests?bodies=0"); }
  Json proxied() const { return admin("proxied"); }
  int held() const { return admin("held")["held"].get<int>(); }
  // Service requests the server is handling now: a client that goes away ends its own.
  int open() const { return admin("open")["open"].get<int>(); }
  void release(int count) const { admin("release", Json{{"count", count}}); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on: bound, noted and closed again.
inline int unused_port() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return ntohs(addr.sin_port);
}

// Polls `condition` for up to `limit`; true once it holds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

// The command table as the page uses it, with the test's thread as the main thread.
class Front {
 public:
  Front() { install_native_commands(table, services); }

  // Starts one upload_image call; its answer lands in answers[tag] on the main thread.
  void start(const std::string& tag, Json args) {
    ASSERT_TRUE(table.dispatch("upload_image", std::move(args), [this, tag](Result<Json> r) {
      EXPECT_EQ(std::this_thread::get_id(), main_thread_) << "answer off the main thread";
      answers.emplace(tag, std::move(r));
    }));
  }
  // Runs the main thread until `done()` holds (true) or `limit` has passed (false).
  bool run_until(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < until) run_one();
    return done();
  }
  // Runs the main thread until `count` answers have arrived in all.
  void run_until_answers(std::size_t count) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answers.size() < count && std::chrono::steady_clock::now() < until) run_one();
    ASSERT_GE(answers.size(), count) << "answers did not arrive";
  }
  // One call, answered.
  Json upload(Json args) {
    std::string tag = "call" + std::to_string(calls_++);
    start(tag, std::move(args));
    run_until_answers(answers.size() + 1);
    auto it = answers.find(tag);
    if (it == answers.end() || !it->second) return Json();
    return it->second.value();
  }

  std::map<std::string, Result<Json>> answers;

 private:
  void run_one() {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::milliseconds(100), [&] { return !queue_.empty(); }))
      return;
    Task t = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    t();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  std::thread::id main_thread_ = std::this_thread::get_id();
  int calls_ = 0;

 public:
  Runtime runtime{[this](Task t) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(t));
    cv_.notify_one();
  }};
  // A fresh engine for each front: its own gate, HTTP client and registry.
  UploadEngine engine{runtime};
  Services services{runtime, engine, std::nullopt};
  CommandTable table{runtime};
};

inline Json account_args(const std::string& file, const std::string& api_url,
                         const std::string& key = "acct-key",
                         std::optional<std::string> album = std::nullopt) {
  Json args = Json::object();
  args["filePath"] = file;
  args["apiUrl"] = api_url;
  args["apiKey"] = key;
  args["albumId"] = album ? Json(*album) : Json(nullptr);
  args["isGuest"] = false;
  return args;
}

inline Json guest_args(const std::string& file) {
  Json args = Json::object();
  args["filePath"] = file;
  args["apiUrl"] = "";
  args["apiKey"] = "";
  args["albumId"] = nullptr;
  args["isGuest"] = true;
  return args;
}

// Every request of the process goes to the server as its proxy.
inline void route_through(const UploadServer& server) {
  setenv("http_proxy", server.proxy().c_str(), 1);
  setenv("https_proxy", server.proxy().c_str(), 1);
  unsetenv("HTTPS_PROXY");
  unsetenv("ALL_PROXY");
  unsetenv("all_proxy");
  unsetenv("no_proxy");
  unsetenv("NO_PROXY");
}

// A suite whose tests share one test CA and one loopback service, reached through the proxy
// variables for the whole process.
class LoopbackServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ca_ = new TestCa;
    server_ = new UploadServer(*ca_);
    route_through(*server_);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete ca_;
    ca_ = nullptr;
  }

  // The engine trusts the test CA with the usual time limits; the server forgets earlier requests
  // and rules.
  static void fresh_service() {
    HttpSettings settings;
    settings.ca_file = ca_->ca();
    override_http_settings_for_tests(settings);
    server_->reset();
  }

  inline static TestCa* ca_ = nullptr;
  inline static UploadServer* server_ = nullptr;
};

inline std::string header_of(const Json& request, const std::string& name) {
  for (const auto& h : request["headers"]) {
    std::string n = h[0].get<std::string>();
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (n == name) return h[1].get<std::string>();
  }
  return "<absent>";
}

inline std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = (value << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(value >> bits) & 0x3F];
    }
  }
  if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 0x3F];
  while (out.size() % 4) out += '=';
  return out;
}

inline std::string body_of(const Json& request) {
  const std::string& b64 = request["body"].get_ref<const std::string&>();
  std::string out;
  out.reserve(b64.size() / 4 * 3);
  static const auto digits = [] {  // each character's value, -1 for those that are not digits
    std::array<int, 256> table;
    table.fill(-1);
    const std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
      table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    return table;
  }();
  unsigned value = 0;
  int bits = 0;
  for (char c : b64) {
    int digit = digits[static_cast<unsigned char>(c)];
    if (digit < 0) continue;
    value = (value << 6) | static_cast<unsigned>(digit);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace tolva::testing_support
