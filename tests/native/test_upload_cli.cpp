// tolva-cli upload and tolva-cli call upload_image against the scripted loopback server, reached
// through http_proxy as a user behind a proxy reaches the service.
#include <gtest/gtest.h>

#include <future>

#include "run_cli.h"
#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

constexpr const char* kApi = "http://tolva.example/api/1/upload";

class UploadCli : public LoopbackServiceTest {
 protected:
  void SetUp() override { server_->reset(); }

  struct Run {
    int status;
    std::string out, err;
  };
  Run cli(const std::string& words) {
    std::string err_file = dir_ / "stderr.txt";
    auto r = run_shell(std::string(TOLVA_CLI) + " " + words + " 2>" + shell_quote(err_file) +
                       " </dev/null");
    return Run{r.status, r.out, read_bytes(err_file)};
  }

  TempDir dir_;
};

// The viewer address comes from the image address's last path segment as the URL rules
// serialise it: non-ASCII letters and spaces percent-encoded.
std::string markdown_thumb(const std::string& name, const std::string& stem,
                           const std::string& id = "") {
  return "[![" + stem + "](https://tolvacdn.example/images/" + name + ")](http://tolva.example/i/" +
         (id.empty() ? stem : id) + ")\n";
}

// A folder uploads to an account and prints in natural file-name order, whatever order the
// uploads finish in: the first file is held until every other one has been answered.
TEST_F(UploadCli, FolderToAnAccountInInputOrder) {
  std::string folder = dir_.dir("pics");
  dir_.file("pics/img10.png", "10");
  dir_.file("pics/img2.png", "2");
  dir_.file("pics/IMG1.jpg", "1");
  dir_.file("pics/sub/img3.gif", "3");
  dir_.file("pics/notes.txt", "not an image");
  dir_.file(
      "pics/\xC3\xA9"
      "clair.webp",
      "e");
  server_->rules(Json::array({Json{{"file",
                                    "\xC3\xA9"
                                    "clair.webp"},
                                   {"action", "hold"}}}));

  auto run = std::async(std::launch::async, [&] {
    return cli("upload --api-url " + std::string(kApi) +
               " --api-key acct --album 5 --format markdown "
               "--size thumb " +
               shell_quote(folder));
  });
  ASSERT_TRUE(eventually([&] { return server_->requests().size() == 5 && server_->held() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other four are answered
  server_->release(1);
  Run r = run.get();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, markdown_thumb("\xC3\xA9"
                                  "clair.webp",
                                  "\xC3\xA9"
                                  "clair",
                                  "%C3%A9clair") +
                       markdown_thumb("IMG1.jpg", "IMG1") + markdown_thumb("img2.png", "img2") +
                       markdown_thumb("img3.gif", "img3") + markdown_thumb("img10.png", "img10"));
  EXPECT_EQ(r.err, "");
  for (const auto& req : server_->requests()) {
    std::string body = body_of(req);
    EXPECT_NE(body.find("name=\"key\"\r\n\r\nacct\r\n"), std::string::npos);
    EXPECT_NE(body.find("name=\"album_id\"\r\n\r\n5\r\n"), std::string::npos);
  }
}

TEST_F(UploadCli, FailuresGoToStandardErrorAndSetTheStatus) {
  std::string good = dir_.file("a1.png", "a"), bad = dir_.file("a2.png", "b");
  server_->rules(Json::array({Json{{"file", "a2.png"},
                                   {"status", 400},
                                   {"body", R"({"error":{"message":"Duplicated upload"}})"}}}));
  Run r = cli("upload --api-url " + std::string(kApi) + " --api-key k --format direct " +
              shell_quote(bad) + " " + shell_quote(good) + " " + shell_quote(dir_ / "gone.png") +
              " " + shell_quote(dir_.file("x.bmp")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "https://tolvacdn.example/images/a1.png\n"
            "https://tolvacdn.example/images/x.bmp\n");
  EXPECT_EQ(r.err, bad + ": Duplicated upload\n");

  Run refused = cli("upload --api-url http://evil.example/api --api-key k " + shell_quote(good));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, good + ": Please check the valid API URL in your account dashboard\n");
}

TEST_F(UploadCli, GuestWithANamedSettingsFile) {
  std::string settings = dir_.file(
      "s.json",
      R"({"guestUploadUrl": "http://tolva.example/api/up/upload", "guestApiKey": "cli-guest"})");
  std::string file = dir_.file("it's & more.png", "x");
  Run r = cli("upload --config " + shell_quote(settings) + " --guest --format html " +
              shell_quote(file));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "<a href=\"http://tolva.example/i/it's%20&%20more\"><img "
            "src=\"https://tolvacdn.example/images/it's & more.png\" alt=\"it&#39;s &amp; more\" "
            "/></a>\n");
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/api/up/upload");
  EXPECT_NE(body_of(reqs[0]).find("name=\"key\"\r\n\r\ncli-guest\r\n"), std::string::npos);

  Run missing = cli("--config " + shell_quote(dir_ / "none.json") + " upload " + shell_quote(file));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, file + ": Guest upload is not configured: settings file " +
                             (dir_ / "none.json") + ": No such file or directory (os error 2)\n");
}

TEST_F(UploadCli, UsageErrors) {
  std::string file = dir_.file("a.png");
  const char* words[] = {"upload",
                         "upload --format nope a.png",
                         "upload --size large a.png",
                         "upload --api-url http://tolva.example/x a.png",
                         "upload --guest --api-url http://tolva.example/x --api-key k a.png",
                         "upload --bogus a.png",
                         "upload --album"};
  for (const char* w : words) EXPECT_EQ(cli(w).status, 2) << w;
  Run none = cli("upload " + shell_quote(dir_.dir("empty")));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no image files found"), std::string::npos);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UploadCli, CallUploadImage) {
  std::string file = dir_.file("c.png", "c");
  Json args = account_args(file, kApi);
  auto r = run_shell(std::string(TOLVA_CLI) + " call upload_image " + shell_quote(args.dump()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"filePath\":" + Json(file).dump() +
                       ",\"fileName\":\"c.png\",\"success\":true,"
                       "\"url\":\"https://tolvacdn.example/images/c.png\","
                       "\"urlViewer\":\"http://tolva.example/i/c\","
                       "\"mediumUrl\":\"https://tolvacdn.example/images/c.png\","
                       "\"thumbUrl\":\"https://tolvacdn.example/images/c.png\",\"error\":null}\n");
}

}  // namespace
}  // namespace tolva
