// tolva-cli upload with the desktop's proxy settings: the real GSettings (its keyfile backend, in
// the test's own folder), GIO's proxy resolver with GNOME's module, and the scripted loopback
// server as the proxy, with and without the proxy variables beside them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_cli.h"
#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

constexpr const char* kApi = "http://tolva.example/api/1/upload";
constexpr const char* kSecureApi = "https://tolva.example/api/1/upload";
constexpr const char* kUser = "alice";
constexpr const char* kPassword = "p@ss w:rd/1";  // GIO escapes these characters in the URL
// Every proxy variable libcurl reads, and the one it does not (HTTP_PROXY).
constexpr const char* kVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY",
                                      "all_proxy",   "ALL_PROXY",   "no_proxy",   "NO_PROXY"};

std::string unresolved(const std::string& file, const std::string& api) {
  return file + ": Network request failed: error sending request for url (" + api +
         ") -> Couldn't resolve host name -> Could not resolve host: tolva.example\n";
}

class DesktopProxy : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    ca_ = new TestCa;
    desktop_ = new UploadServer(*ca_);
    other_ = new UploadServer(*ca_);
    guarded_ = new UploadServer(*ca_, true, std::string(kUser) + ":" + kPassword);
  }
  static void TearDownTestSuite() {
    for (auto* server : {desktop_, other_, guarded_}) delete server;
    delete ca_;
  }
  void SetUp() override {
    for (auto* server : {desktop_, other_, guarded_}) server->reset();
    image_ = dir_.file("a.png", "png bytes");
  }

  // The user's settings: [system/proxy] and its groups, as GSettings' keyfile backend keeps them.
  void settings(const std::string& keyfile) {
    dir_.file("config/glib-2.0/settings/keyfile", keyfile);
  }
  static std::string manual(int port, const std::string& more = "") {
    return "[system/proxy]\nmode='manual'\n" + more +
           "\n[system/proxy/http]\nhost='127.0.0.1'\nport=" + std::to_string(port) + "\n";
  }

  struct Run {
    int status;
    std::string out, err;
  };
  // tolva-cli upload of the image to `api`, in a GNOME session with no proxy variable but those
  // `variables` assigns.
  Run upload(const std::string& api, const std::string& variables = "") {
    std::string unset;
    for (auto name : kVariables) unset += " -u " + std::string(name);
    std::string err_file = dir_ / "stderr.txt";
    auto r =
        run_shell("env" + unset + " -u GIO_USE_PROXY_RESOLVER" +
                  " GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME=" + shell_quote(dir_ / "config") +
                  " XDG_CURRENT_DESKTOP=GNOME " + variables + " " + TOLVA_CLI +
                  " upload --api-key k --api-url " + api + " " + shell_quote(image_) + " 2>" +
                  shell_quote(err_file) + " </dev/null");
    return Run{r.status, r.out, read_bytes(err_file)};
  }

  static std::size_t uploads_at(const UploadServer& server) {
    std::size_t n = 0;
    for (const auto& request : server.requests_without_bodies()) {
      EXPECT_EQ(request["target"], kApi) << "not a proxied request";
      ++n;
    }
    return n;
  }

  inline static TestCa* ca_ = nullptr;
  inline static UploadServer* desktop_ = nullptr;  // the proxy the settings name
  inline static UploadServer* other_ = nullptr;    // the proxy the variables name
  inline static UploadServer* guarded_ = nullptr;  // a proxy that wants kUser and kPassword
  TempDir dir_;
  std::string image_;
};

// Which way an upload goes: the desktop's proxy when no variable is set, its ignore list and
// 'none' straight to the service (whose name does not resolve here), and any set variable hands
// the choice back to libcurl.
TEST_F(DesktopProxy, RouteFollowsTheSettingsUnlessAVariableIsSet) {
  enum class Via { desktop, other, direct };
  const int desktop = desktop_->port();
  const std::string other = shell_quote(other_->proxy());
  struct Case {
    const char* name;
    std::string keyfile;
    std::string variables;
    Via via;
  } cases[] = {
      {"manual", manual(desktop), "", Via::desktop},
      {"no settings (GSettings' defaults: mode 'none')", "", "", Via::direct},
      {"an empty variable counts as unset", manual(desktop), "http_proxy=", Via::desktop},
      {"host on the ignore list",
       manual(desktop, "ignore-hosts=['localhost', '127.0.0.0/8', '*.example']"), "", Via::direct},
      {"mode none",
       "[system/proxy]\nmode='none'\n[system/proxy/http]\nhost='127.0.0.1'\nport=" +
           std::to_string(desktop) + "\n",
       "", Via::direct},
      {"http_proxy wins", manual(desktop), "http_proxy=" + other, Via::other},
      {"all_proxy wins", manual(desktop), "all_proxy=" + other, Via::other},
      {"ALL_PROXY wins over mode none", "[system/proxy]\nmode='none'\n", "ALL_PROXY=" + other,
       Via::other},
      // no_proxy alone: libcurl reads the variables, which name no proxy.
      {"no_proxy alone", manual(desktop), "no_proxy=localhost", Via::direct},
      {"NO_PROXY alone", manual(desktop), "NO_PROXY=localhost", Via::direct},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_->reset();
    other_->reset();
    settings(c.keyfile);
    Run r = upload(kApi, c.variables);
    if (c.via == Via::direct) {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, unresolved(image_, kApi));
    } else {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, "http://tolva.example/i/a\n");
    }
    EXPECT_EQ(uploads_at(*desktop_), c.via == Via::desktop ? 1u : 0u);
    EXPECT_EQ(uploads_at(*other_), c.via == Via::other ? 1u : 0u);
  }
}

// The HTTP proxy's user name and password from the settings reach the proxy (for a forwarded
// request and for a tunnel); a refusal names the proxy's answer, and no failure text ever holds
// the credentials.
TEST_F(DesktopProxy, CredentialsFromTheSettings) {
  auto keyfile = [](const std::string& host, int port, const std::string& password) {
    return "[system/proxy]\nmode='manual'\n[system/proxy/http]\nhost='" + host +
           "'\nport=" + std::to_string(port) + "\nuse-authentication=true\nauthentication-user='" +
           kUser + "'\nauthentication-password='" + password + "'\n";
  };
  const std::string lead = image_ + ": Network request failed: error sending request for url (";
  const int port = guarded_->port();
  struct Case {
    const char* name;
    std::string keyfile;
    const char* api;
    int status;
    std::string err;  // empty: the upload succeeds
    bool reached;     // the proxy was asked, with the right credentials when `refused` is false
    bool refused;
  } cases[] = {
      {"forwarded", keyfile("127.0.0.1", port, kPassword), kApi, 0, "", true, false},
      {"forwarded, wrong password", keyfile("127.0.0.1", port, "wr0ng-pw"), kApi, 1,
       lead + kApi + ") -> the proxy refused the request: HTTP 407 Proxy Authentication Required\n",
       true, true},
      // The tunnel is made; the test's certificate authority is not trusted by tolva-cli.
      {"tunnel", keyfile("127.0.0.1", port, kPassword), kSecureApi, 1,
       lead + kSecureApi +
           ") -> SSL peer certificate or SSH remote key was not OK -> SSL certificate problem: "
           "unable to get local issuer certificate\n",
       true, false},
      {"tunnel, wrong password", keyfile("127.0.0.1", port, "wr0ng-pw"), kSecureApi, 1,
       lead + kSecureApi +
           ") -> Failure when receiving data from the peer -> CONNECT tunnel failed, response "
           "407\n",
       true, true},
      // libcurl quotes a proxy address it cannot parse whole.
      {"unusable proxy address", keyfile("bad host", port, kPassword), kApi, 1,
       lead + kApi +
           ") -> Couldn't resolve proxy name -> Unsupported proxy syntax in 'http://bad "
           "host:" +
           std::to_string(port) + "'\n",
       false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    guarded_->reset();
    settings(c.keyfile);
    Run r = upload(c.api);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    for (const std::string secret : {kUser, kPassword, "wr0ng-pw", "p%40ss", "wr0ng"}) {
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
    }
    Json asked = guarded_->proxied();
    ASSERT_EQ(asked.size(), c.reached ? 1u : 0u);
    if (!c.reached) continue;
    EXPECT_EQ(asked[0]["method"], c.api == kApi ? "POST" : "CONNECT");
    EXPECT_EQ(asked[0]["refused"], c.refused);
    if (!c.refused) {
      EXPECT_EQ(asked[0]["proxyAuthorization"],
                "Basic " + base64(std::string(kUser) + ":" + kPassword));
    }
    EXPECT_EQ(guarded_->requests_without_bodies().size(), c.status == 0 ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tolva
