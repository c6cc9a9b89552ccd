// upload_image through the command table against the scripted loopback server, which every
// request reaches as its proxy (plain HTTP forwarded, HTTPS through a CONNECT tunnel with the
// test CA's certificate for the service's hosts).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <thread>

#include "core/history/history.h"
#include "core/upload/file_feed.h"
#include "core/upload/gate.h"
#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

constexpr const char* kApi = "http://tolva.example/api/1/upload";
constexpr const char* kGuestKey = "0123456789abcdef0123456789abcdef";
constexpr const char* kRefused = "Please check the valid API URL in your account dashboard";

class UploadEngine : public LoopbackServiceTest {
 protected:
  void SetUp() override {
    fresh_service();
    front_.services.settings_file =
        dir_.file("settings.json",
                  std::string(R"({"guestUploadUrl": " https://tolva.example/api/up/upload ",)") +
                      R"("guestApiKey": ")" + kGuestKey + "\"}");
  }

  static Json rule(int status, const std::string& body) {
    return Json{{"status", status}, {"bodyBase64", base64(body)}};
  }

  TempDir dir_;
  Front front_;
};

// The service's answers and what upload_image makes of each: tests/fixtures/upload_answers.json,
// which the Windows build's tests of tolva-cli.exe read too. A case's body is "body" (text) or
// "bodyBase64" (bytes that are not UTF-8).
TEST_F(UploadEngine, StatusAndBodyMatrix) {
  std::ifstream in(std::string(TOLVA_FIXTURES) + "/upload_answers.json");
  Json cases = Json::parse(in);
  ASSERT_GT(cases.size(), 20u);
  std::string file = dir_.file("k3Xy.png", "PNGDATA");
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Json answer{{"status", c["status"]}};
    answer["bodyBase64"] =
        c.contains("bodyBase64") ? c["bodyBase64"] : Json(base64(c["body"].get<std::string>()));
    server_->rules(Json::array({answer}));
    Json got = front_.upload(account_args(file, c["apiUrl"].get<std::string>()));
    Json want = Json::object();
    want["filePath"] = file;
    want["fileName"] = "k3Xy.png";
    for (auto& [k, v] : c["expected"].items()) want[k] = v;
    EXPECT_EQ(got.dump(), want.dump());
  }
}

// The body exactly as the server read it, for the fields, their order and the escaping.
TEST_F(UploadEngine, MultipartAsReceived) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += "\r\n--\r\n--TolvaFormBoundary\r\n";
  std::string file = dir_.file("a\"b\\c\r\nd \xC3\xBC.png", bytes);

  Json got = front_.upload(
      account_args(file, "  http://x.tolvapic.example/api/1/upload  ", " k e y ", " 12 "));
  EXPECT_EQ(got["success"], true) << got.dump();
  front_.upload(account_args(file, kApi, "k2", "   "));

  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  const Json& first = reqs[0];
  EXPECT_EQ(first["method"], "POST");
  EXPECT_EQ(first["host"], "x.tolvapic.example");
  EXPECT_EQ(first["target"], "http://x.tolvapic.example/api/1/upload");
  std::string content_type = header_of(first, "content-type");
  const std::string prefix = "multipart/form-data; boundary=";
  ASSERT_EQ(content_type.rfind(prefix, 0), 0u) << content_type;
  std::string b = content_type.substr(prefix.size());
  std::string body = body_of(first);
  std::string want =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n k e y \r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"source\"; filename=\"" +
      "a\\\"b\\\\c\\\r\\\nd \xC3\xBC.png\"\r\n\r\n" + bytes + "\r\n" + "--" + b +
      "\r\nContent-Disposition: form-data; name=\"album_id\"\r\n\r\n 12 \r\n" + "--" + b + "--\r\n";
  EXPECT_EQ(body, want);
  EXPECT_EQ(header_of(first, "content-length"), std::to_string(want.size()));
  EXPECT_EQ(header_of(first, "user-agent"), "TolvaDesktopUploader/1.0");
  EXPECT_EQ(header_of(first, "accept"), "*/*");
  for (const char* absent :
       {"accept-encoding", "cookie", "expect", "transfer-encoding", "authorization"})
    EXPECT_EQ(header_of(first, absent), "<absent>") << absent;

  // A blank album id sends no album_id part; every request draws its own boundary.
  std::string second_type = header_of(reqs[1], "content-type");
  EXPECT_NE(second_type, content_type);
  std::string second = body_of(reqs[1]);
  EXPECT_EQ(second.find("album_id"), std::string::npos);
  EXPECT_NE(second.find("name=\"key\"\r\n\r\nk2\r\n"), std::string::npos);
}

// An address upload: the source part carries the address as the URL rules serialise it, as text,
// with the album and the options after it; the row's name is the last path segment or the host.
TEST_F(UploadEngine, AddressUploadAsReceived) {
  struct Case {
    std::string address, sent, name;
  } cases[] = {
      {" https://Pics.Example.org/a/b%20c.png?x=1#top ", "https://pics.example.org/a/b%20c.png?x=1",
       "b c.png"},
      {"http://pics.example.org/", "http://pics.example.org/", "pics.example.org"},
      {"https://pics.example.org/dir/", "https://pics.example.org/dir/", "pics.example.org"},
      {"https://pics.example.org/%E2%82%AC %2F.jpg", "https://pics.example.org/%E2%82%AC%20%2F.jpg",
       "%E2%82%AC%20%2F.jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    server_->reset();
    Json args = account_args("", kApi, "k", std::string("7"));
    args["sourceUrl"] = c.address;
    args["options"] = Json{{"nsfw", true}};
    Json got = front_.upload(args);
    EXPECT_EQ(got["success"], true) << got.dump();
    EXPECT_EQ(got["fileName"], c.name);
    EXPECT_EQ(got["filePath"], c.address);
    Json reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::string type = header_of(reqs[0], "content-type");
    std::string b = type.substr(type.find('=') + 1);
    auto part = [&b](const std::string& name, const std::string& value) {
      return "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
             value + "\r\n";
    };
    EXPECT_EQ(body_of(reqs[0]), part("key", "k") + part("format", "json") +
                                    part("source", c.sent) + part("album_id", "7") +
                                    part("nsfw", "1") + "--" + b + "--\r\n");
  }
}

// Every refused address ends the upload before anything is sent, with the reason.
TEST_F(UploadEngine, BadAddressesAreRefusedUnsent) {
  const std::string lead = "Invalid image address: ";
  const std::string host = "https://pics.example.org/";
  struct Case {
    std::string address, error;
  } cases[] = {
      {"", "it is not a valid address"},
      {"pics.example.org/a.png", "it is not a valid address"},
      {"https://exa mple.org/a.png", "it is not a valid address"},
      {"http://", "it is not a valid address"},
      {"ftp://pics.example.org/a.png", "only http and https addresses can be uploaded"},
      {"file:///etc/passwd", "only http and https addresses can be uploaded"},
      {"javascript:alert(1)", "only http and https addresses can be uploaded"},
      {"data:image/png;base64,AAAA", "only http and https addresses can be uploaded"},
      {"https://user@pics.example.org/a.png", "it must not hold a user name or password"},
      {"https://user:secret@pics.example.org/a.png", "it must not hold a user name or password"},
      {"https://:secret@pics.example.org/a.png", "it must not hold a user name or password"},
      {host + std::string(2049 - host.size(), 'a'), "it is longer than 2,048 characters"},
      // 2,048 characters as given, longer once the spaces are percent-encoded.
      {host + std::string(2048 - host.size() - 4, 'a') + "  .x", "it is longer than 2,048 characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Json args = account_args("", kApi);
    args["sourceUrl"] = c.address;
    Json got = front_.upload(args);
    EXPECT_EQ(got["success"], false);
    EXPECT_EQ(got["error"], lead + c.error);
  }
  // The longest address taken is sent.
  Json args = account_args("", kApi);
  args["sourceUrl"] = host + std::string(2048 - host.size(), 'a');
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(front_.upload(args)["success"], true);
  EXPECT_EQ(server_->requests().size(), 1u);
}

// Each option as the service receives it, after the album and before the end line; the file's
// bytes stay where they were.
TEST_F(UploadEngine, OptionsAsReceived) {
  std::string file = dir_.file("o.png", "PIXELS");
  struct Case {
    Json options;
    std::vector<std::pair<std::string, std::string>> fields;
  } cases[] = {
      {Json{{"expiration", "PT5M"}}, {{"expiration", "PT5M"}}},
      {Json{{"expiration", "P1Y"}}, {{"expiration", "P1Y"}}},
      {Json{{"nsfw", true}}, {{"nsfw", "1"}}},
      {Json{{"nsfw", false}}, {}},
      {Json{{"width", 16}}, {{"width", "16"}}},
      {Json{{"width", 10000}}, {{"width", "10000"}}},
      {Json{{"title", "Holiday \"2026\"\r\nday two"}}, {{"title", "Holiday \"2026\"\r\nday two"}}},
      {Json{{"tags", "sea, sun"}}, {{"tags", "sea, sun"}}},
      {Json{{"description", "\xC3\xA9t\xC3\xA9"}}, {{"description", "\xC3\xA9t\xC3\xA9"}}},
      {Json{{"description", ""}, {"title", nullptr}}, {}},
      {Json{{"description", "d"}, {"width", 640}, {"tags", "t"}, {"nsfw", true},
            {"title", "T"}, {"expiration", "P2W"}},
       {{"expiration", "P2W"}, {"nsfw", "1"}, {"width", "640"}, {"title", "T"}, {"tags", "t"},
        {"description", "d"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    server_->reset();
    Json args = account_args(file, kApi, "k", std::string("3"));
    args["options"] = c.options;
    EXPECT_EQ(front_.upload(args)["success"], true);
    Json reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    std::string type = header_of(reqs[0], "content-type");
    std::string b = type.substr(type.find('=') + 1);
    std::string tail = "PIXELS\r\n--" + b +
                       "\r\nContent-Disposition: form-data; name=\"album_id\"\r\n\r\n3\r\n";
    for (const auto& [name, value] : c.fields)
      tail += "--" + b + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
              value + "\r\n";
    tail += "--" + b + "--\r\n";
    std::string body = body_of(reqs[0]);
    ASSERT_GE(body.size(), tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
  }
}

// With no option set, the request is byte for byte the one made without the options member,
// boundary aside, for a file and for an address.
TEST_F(UploadEngine, NoOptionsSendTheSameRequest) {
  std::string file = dir_.file("same.jpg", "JPEGDATA");
  auto without_boundary = [](const Json& request) {
    std::string type = header_of(request, "content-type");
    std::string b = type.substr(type.find('=') + 1);
    std::string body = body_of(request);
    for (auto at = body.find(b); at != std::string::npos; at = body.find(b, at))
      body.replace(at, b.size(), "BOUNDARY");
    return body + "|" + header_of(request, "content-length");
  };
  for (bool address : {false, true}) {
    SCOPED_TRACE(address ? "address" : "file");
    server_->reset();
    Json base = account_args(address ? "" : file, kApi, "k", std::string("9"));
    if (address) base["sourceUrl"] = "https://pics.example.org/same.jpg";
    Json none_set = Json{{"expiration", nullptr}, {"nsfw", false}, {"width", nullptr},
                         {"title", ""}, {"tags", nullptr}, {"description", ""}};
    for (const Json& options : {Json(nullptr), Json::object(), none_set}) {
      Json args = base;
      args["options"] = options;
      EXPECT_EQ(front_.upload(args)["success"], true);
    }
    EXPECT_EQ(front_.upload(base)["success"], true);
    Json reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 4u);
    const std::string want = without_boundary(reqs[3]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(without_boundary(reqs[i]), want) << i;
  }
}

TEST_F(UploadEngine, GuestUploadUsesTheSettingsOverTls) {
  std::string big(3 * 1024 * 1024, 'x');  // over 1 MiB: libcurl would add Expect
  std::string file = dir_.file("big.jpg", big);
  Json args = guest_args(file);
  args["apiUrl"] = "http://tolvaimg.example/api/9/upload";
  args["apiKey"] = "account key";
  args["albumId"] = "77";
  Json got = front_.upload(args);
  EXPECT_EQ(got["success"], true) << got.dump();
  EXPECT_EQ(got["urlViewer"], "https://tolva.example/i/big");

  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["tls"], true);
  EXPECT_EQ(reqs[0]["host"], "tolva.example");
  EXPECT_EQ(reqs[0]["path"], "/api/up/upload");
  EXPECT_EQ(header_of(reqs[0], "expect"), "<absent>");
  std::string body = body_of(reqs[0]);
  EXPECT_NE(body.find(std::string("name=\"key\"\r\n\r\n") + kGuestKey + "\r\n"), std::string::npos);
  EXPECT_EQ(body.find("album_id"), std::string::npos);
  EXPECT_NE(body.find(big), std::string::npos);
  EXPECT_EQ(reqs[0]["bodyLength"].get<std::size_t>(), body.size());
}

TEST_F(UploadEngine, GuestWithoutUsableSettings) {
  std::string file = dir_.file("a.png");
  front_.services.settings_file = dir_ / "missing.json";
  Json got = front_.upload(guest_args(file));
  EXPECT_EQ(got["success"], false);
  EXPECT_EQ(got["error"], "Guest upload is not configured: settings file " +
                              (dir_ / "missing.json") + ": No such file or directory (os error 2)");
  front_.services.settings_file =
      dir_.file("bad.json", R"({"guestUploadUrl": "https://tolva.example/api/up/upload"})");
  got = front_.upload(guest_args(file));
  EXPECT_EQ(got["error"], "Guest upload is not configured: settings file " + (dir_ / "bad.json") +
                              ": \"guestApiKey\" is missing");
  front_.services.settings_file =
      dir_.file("foreign.json",
                R"({"guestUploadUrl": "https://evil.example/api/up/upload", "guestApiKey": "k"})");
  got = front_.upload(guest_args(file));
  EXPECT_EQ(got["error"], kRefused);
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(UploadEngine, FileErrorsDoNotContactTheService) {
  struct Case {
    std::string path;
    std::string name;
    std::string error;
  } cases[] = {
      {dir_ / "missing.png", "missing.png",
       "Failed to read local file: No such file or directory (os error 2)"},
      {dir_.dir("folder.png"), "folder.png",
       "Failed to read local file: Is a directory (os error 21)"},
      {dir_.str() + "/", dir_.path().filename().string(),
       "Failed to read local file: Is a directory (os error 21)"},
      // A NUL ends the name for the system: the file before it exists, but it is not the path.
      {dir_.file("real.png") + std::string("\0.txt", 5), std::string("real.png\0.txt", 13),
       "Failed to read local file: Invalid argument (os error 22)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Json got = front_.upload(account_args(c.path, kApi));
    EXPECT_EQ(got["fileName"], c.name);
    EXPECT_EQ(got["success"], false);
    EXPECT_EQ(got["error"], c.error);
  }
  EXPECT_TRUE(server_->requests().empty());
}

// A named pipe (opening it would wait for a writer), a device that never ends, a folder and a
// file over the size limit are refused at once, before the service is contacted; a file of the
// limit itself is sent.
TEST_F(UploadEngine, RefusesWhatIsNotARegularFileOfAnUploadableSize) {
  const std::string fifo = dir_ / "b.jpg", fifo_link = dir_ / "pipe-link.jpg";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(symlink(fifo.c_str(), fifo_link.c_str()), 0);
  const off_t limit = off_t{4} << 30;
  const std::string over = dir_.file("over.png", ""), at = dir_.file("at.png", "");
  ASSERT_EQ(truncate(over.c_str(), limit + 1), 0);  // sparse: no blocks written
  ASSERT_EQ(truncate(at.c_str(), limit), 0);

  const std::string lead = "Failed to read local file: ";
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {fifo, lead + "Not a regular file"},
      {fifo_link, lead + "Not a regular file"},
      {"/dev/zero", lead + "Not a regular file"},
      {dir_.dir("folder.jpg"), lead + "Is a directory (os error 21)"},
      {over, lead + "The file is larger than 4 GiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Json got = front_.upload(account_args(c.path, kApi));
    EXPECT_EQ(got["success"], false);
    EXPECT_EQ(got["error"], c.error);
  }
  EXPECT_TRUE(server_->requests().empty());

  // The limit itself goes out: held once its first MiB arrived, then cut short to end the upload.
  server_->rules(Json::array({Json{{"holdBodyAfter", 1 << 20}}}));
  front_.start("at the limit", account_args(at, kApi));
  ASSERT_TRUE(eventually([&] { return server_->held() == 1; }));
  ASSERT_EQ(truncate(at.c_str(), 0), 0);
  server_->release(1);
  front_.run_until_answers(std::size(cases) + 1);
  EXPECT_EQ(front_.answers.at("at the limit").value()["error"],
            lead + "The file changed while it was sent");
}

// Named pipes with no writer answer at once: more of them than the blocking pool has threads
// leave it free for the upload after them.
TEST_F(UploadEngine, NamedPipesDoNotHoldTheBlockingPool) {
  constexpr int kPipes = 6;
  for (int i = 0; i < kPipes; ++i) {
    std::string fifo = dir_ / ("pipe" + std::to_string(i) + ".jpg");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    front_.start("pipe" + std::to_string(i), account_args(fifo, kApi));
  }
  front_.start("image", account_args(dir_.file("after.png", "after"), kApi));
  front_.run_until_answers(kPipes + 1);
  for (int i = 0; i < kPipes; ++i)
    EXPECT_EQ(front_.answers.at("pipe" + std::to_string(i)).value()["error"],
              "Failed to read local file: Not a regular file");
  EXPECT_EQ(front_.answers.at("image").value()["success"], true);
  ASSERT_EQ(server_->requests().size(), 1u);
  EXPECT_NE(body_of(server_->requests()[0]).find("\r\n\r\nafter\r\n"), std::string::npos);
}

// Bytes that differ at every offset, so that a piece sent twice, skipped or moved shows.
std::string patterned_bytes(std::size_t size) {
  std::string out(size, '\0');
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// The body an account upload without an album must deliver, with the request's own boundary.
std::string expected_body(const Json& request, const std::string& key, const std::string& name,
                          const std::string& bytes) {
  const std::string type = header_of(request, "content-type"), marker = "boundary=";
  const std::string b = type.substr(std::min(type.size(), type.find(marker) + marker.size()));
  return "--" + b + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n" + key + "\r\n--" +
         b + "\r\nContent-Disposition: form-data; name=\"format\"\r\n\r\njson\r\n--" + b +
         "\r\nContent-Disposition: form-data; name=\"source\"; filename=\"" + name + "\"\r\n\r\n" +
         bytes + "\r\n--" + b + "--\r\n";
}

// The file goes to the connection as it is read: exactly its bytes, through a link, paused
// midway by the server, and again from the start after a 307; a file that gets shorter or longer
// while it is sent fails the upload instead of sending something else than announced. The server
// reads slowly while it holds (a small receive buffer), so the sender stays a few MiB ahead at
// most: far from the end of a 64 MiB file, or the middle where it is cut.
TEST_F(UploadEngine, FileIsStreamedAsItIsSent) {
  const std::string bytes = patterned_bytes(6 << 20);
  const std::string changed = "Failed to read local file: The file changed while it was sent";
  const off_t sparse_size = off_t{64} << 20;
  const std::string link = dir_ / "link.png";
  ASSERT_EQ(symlink((dir_ / "s.png").c_str(), link.c_str()), 0);
  enum class Change { none, shorter, longer, rewritten };
  struct Case {
    const char* name;
    Change change;
    std::string error;  // empty: sent whole
  } cases[] = {
      {"unchanged, re-sent after a 307", Change::none, ""},
      {"shortened while sent", Change::shorter, changed},
      {"grown while sent", Change::longer, changed},
      {"written over in place while sent", Change::rewritten, changed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    const std::string file = dir_.file("s.png", c.change == Change::none ? bytes : "");
    Json rule = {{"path", "/api/1/upload"}, {"holdBodyAfter", 1 << 20}};
    if (c.change == Change::none) {
      rule["status"] = 307;
      rule["body"] = "";
      rule["headers"] = {{"Location", "http://tolva.example/api/2/upload"}};
    } else {
      ASSERT_EQ(truncate(file.c_str(), sparse_size), 0);
    }
    server_->rules(Json::array({rule}));
    front_.start(c.name, account_args(link, kApi));
    ASSERT_TRUE(eventually([&] { return server_->held() == 1; }));
    if (c.change == Change::shorter) {
      ASSERT_EQ(truncate(file.c_str(), sparse_size / 2), 0);
    } else if (c.change == Change::longer) {
      std::ofstream(file, std::ios::binary | std::ios::app) << "+";
    } else if (c.change == Change::rewritten) {  // the same size, other bytes in the middle
      std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(sparse_size / 2);
      f << "rewritten";
    }
    server_->release(1);
    front_.run_until_answers(front_.answers.size() + 1);
    Json got = front_.answers.at(c.name).value();
    if (!c.error.empty()) {
      EXPECT_EQ(got["error"], c.error);
      continue;
    }
    EXPECT_EQ(got["success"], true) << got.dump();
    Json reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1]["path"], "/api/2/upload");
    for (const auto& r : reqs) {
      std::string want = expected_body(r, "acct-key", "link.png", bytes);
      EXPECT_EQ(header_of(r, "content-length"), std::to_string(want.size()));
      EXPECT_TRUE(body_of(r) == want) << "the body differs; " << r["bodyLength"] << " bytes";
    }
  }

  // A read that fails while the body is sent is the file's failure, not the network's:
  // /proc/self/mem is a regular file of size 0 whose first byte, at address 0, cannot be read.
  EXPECT_EQ(front_.upload(account_args("/proc/self/mem", kApi))["error"],
            "Failed to read local file: Input/output error (os error 5)");
}

// Refused addresses answer at once, even while every permit of the gate is taken, and touch
// neither the file nor the network.
TEST_F(UploadEngine, AllowListThroughTheTable) {
  server_->rules(Json::array({Json{{"action", "hold"}}}));
  std::string file = dir_.file("held.png");
  for (int i = 0; i < 10; ++i) front_.start("held" + std::to_string(i), account_args(file, kApi));
  ASSERT_TRUE(eventually([&] { return server_->held() == 10; }));

  const char* refused[] = {"",
                           "   ",
                           "http://127.0.0.1/api/1/upload",
                           "ftp://tolva.example/api",
                           "http://xtolva.example/api",
                           "https://tolva.example.evil.example/",
                           "http://tolva.example@evil.example/",
                           "javascript:alert(1)",
                           "http://[::1]/api",
                           "tolva.example/api/1/upload",
                           "http://tolva.example./",
                           "http://0x7f.1/",
                           "https://evil.example/?tolva.example"};
  std::size_t before = front_.answers.size();
  for (const char* api : refused) front_.start(api, account_args(dir_ / "never-read.png", api));
  front_.run_until_answers(before + std::size(refused));
  for (const char* api : refused) {
    SCOPED_TRACE(api);
    ASSERT_TRUE(front_.answers.at(api).ok());
    EXPECT_EQ(front_.answers.at(api).value()["error"], kRefused);
  }
  EXPECT_EQ(server_->requests().size(), 10u);
  server_->release(10);
  front_.run_until_answers(before + std::size(refused) + 10);

  // Accepted forms reach the host they name.
  struct Accepted {
    const char* api;
    const char* host;
  } accepted[] = {{"HTTPS://TOLVA.EXAMPLE/api/1/upload", "tolva.example"},
                  {"http://a.b.tolvacdn.example:8080/x", "a.b.tolvacdn.example"},
                  {"http://user:pw@tolvahost.example/x", "tolvahost.example"},
                  {"http:\\\\tolva-upload.example\\api", "tolva-upload.example"},
                  {"http://tolva%2Eexample/x", "tolva.example"},
                  {"http://\xEF\xBD\x94olva.example/x", "tolva.example"}};  // full-width t
  server_->reset();
  for (const auto& a : accepted) {
    SCOPED_TRACE(a.api);
    Json got = front_.upload(account_args(file, a.api));
    EXPECT_EQ(got["success"], true) << got.dump();
    EXPECT_EQ(server_->requests().back()["host"], a.host);
  }
}

TEST_F(UploadEngine, Faults) {
  std::string file = dir_.file("f.png", std::string(200'000, 'f'));
  const std::string lead = std::string("error sending request for url (") + kApi + ")";
  auto error_for = [&](const Json& r) {
    server_->rules(Json::array({r}));
    return front_.upload(account_args(file, kApi))["error"].get<std::string>();
  };

  EXPECT_EQ(error_for(Json{{"action", "reset"}, {"body", R"({"image":{"url":"u"}})"}})
                .rfind("Failed to read response body: " + lead + " -> ", 0),
            0u);
  EXPECT_EQ(
      error_for(rule(413, "<html><head><title>413 Request Entity Too Large</title></head></html>")),
      "Server returned non-JSON response (HTTP 413)");
  EXPECT_EQ(
      error_for(Json{{"action", "close"}}).rfind("Network request failed: " + lead + " -> ", 0),
      0u);

  // Redirects: followed within the service's hosts, refused elsewhere and from https to http.
  server_->rules(Json::array({Json{{"path", "/api/1/upload"},
                                   {"status", 307},
                                   {"body", ""},
                                   {"headers", {{"Location", "http://evil.example/steal"}}}}}));
  EXPECT_EQ(front_.upload(account_args(file, kApi))["error"],
            "Network request failed: " + lead +
                " -> redirect to http://evil.example/steal refused: the address is not on the "
                "service's hosts");
  server_->rules(
      Json::array({Json{{"path", "/api/1/upload"},
                        {"status", 307},
                        {"body", ""},
                        {"headers", {{"Location", "http://tolva.example/api/2/upload"}}}}}));
  EXPECT_EQ(
      front_.upload(account_args(file, "https://tolva.example/api/1/upload"))["error"],
      "Network request failed: error sending request for url (https://tolva.example/api/1/upload)"
      " -> redirect to http://tolva.example/api/2/upload refused: it leaves https");
  server_->reset();
  server_->rules(
      Json::array({Json{{"path", "/api/1/upload"},
                        {"status", 308},
                        {"body", ""},
                        {"headers", {{"Location", "http://tolvaimg.example/api/2/upload"}}}}}));
  Json followed = front_.upload(account_args(file, kApi));
  EXPECT_EQ(followed["success"], true) << followed.dump();
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1]["host"], "tolvaimg.example");
  EXPECT_EQ(reqs[1]["method"], "POST");
  EXPECT_EQ(body_of(reqs[1]).size(), body_of(reqs[0]).size());
  for (const auto& r : server_->requests()) EXPECT_NE(r["host"], "evil.example");

  // TLS is verified: without the test CA the tunnelled server's certificate is refused.
  override_http_settings_for_tests(HttpSettings());
  std::string untrusted = front_.upload(guest_args(file))["error"].get<std::string>();
  EXPECT_EQ(untrusted.rfind("Network request failed: error sending request for url "
                            "(https://tolva.example/api/up/upload) -> SSL peer certificate or SSH "
                            "remote key was not OK -> SSL certificate problem: ",
                            0),
            0u)
      << untrusted;
}

TEST_F(UploadEngine, ConnectionRefusedByTheProxy) {
  int port = unused_port();
  setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
  std::string error =
      front_.upload(account_args(dir_.file("a.png"), kApi))["error"].get<std::string>();
  route_through(*server_);
  EXPECT_EQ(
      error.rfind(std::string("Network request failed: error sending request for url (") + kApi +
                      ") -> Couldn't connect to server -> Failed to connect to 127.0.0.1 port " +
                      std::to_string(port),
                  0),
      0u)
      << error;
}

// Ten calls pass the gate; the other two wait without a thread, read their files only when a
// permit comes back, and go in the order in which they reached the gate.
TEST_F(UploadEngine, TwelveAtOnce) {
  server_->rules(Json::array({Json{{"action", "hold"}}}));
  for (int i = 0; i < 10; ++i)
    front_.start("u" + std::to_string(i),
                 account_args(dir_.file("u" + std::to_string(i) + ".png"), kApi));
  ASSERT_TRUE(eventually([&] { return server_->held() == 10; }));
  EXPECT_EQ(front_.engine.gate().free_permits(), 0u);

  std::string late_a = dir_.file("late_a.png", "old"), late_b = dir_.file("late_b.png", "old");
  front_.start("late_a", account_args(late_a, kApi));
  ASSERT_TRUE(eventually([&] { return front_.engine.gate().waiting() == 1; }));
  front_.start("late_b", account_args(late_b, kApi));
  ASSERT_TRUE(eventually([&] { return front_.engine.gate().waiting() == 2; }));
  // Written after both calls started: what the server receives shows when the files were read.
  dir_.file("late_a.png", "new-a");
  dir_.file("late_b.png", "new-b");
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_->requests().size(), 10u);

  server_->release(1);
  ASSERT_TRUE(eventually([&] { return server_->requests().size() == 11; }));
  EXPECT_EQ(server_->requests()[10]["fileName"], "late_a.png");
  server_->release(1);
  ASSERT_TRUE(eventually([&] { return server_->requests().size() == 12; }));
  Json reqs = server_->requests();
  EXPECT_EQ(reqs[11]["fileName"], "late_b.png");
  EXPECT_NE(body_of(reqs[10]).find("\r\n\r\nnew-a\r\n"), std::string::npos);
  EXPECT_NE(body_of(reqs[11]).find("\r\n\r\nnew-b\r\n"), std::string::npos);

  server_->release(10);
  front_.run_until_answers(12);
  for (const auto& [tag, answer] : front_.answers)
    EXPECT_EQ(answer.value()["success"], true) << tag;
  EXPECT_EQ(front_.engine.gate().free_permits(), 10u);
}

// The end of a front end with uploads under way: ten transfers waiting for their answers and two
// calls in the gate's line. Destroying the front ends them all (the transfers cancelled, the
// line dropped) and joins every thread, with nothing more sent and nothing recorded for an upload
// that was cancelled.
TEST_F(UploadEngine, EndingTheFrontEndsTheUploadsUnderWay) {
  server_->rules(Json::array({Json{{"action", "hold"}}}));
  TempDir data;
  History history{HistoryStore::open(data / "history.sqlite3"), FrontEnd::cli};
  auto front = std::make_unique<Front>();
  front->services.history = &history;
  for (int i = 0; i < 12; ++i)
    front->start("u" + std::to_string(i),
                 account_args(dir_.file("e" + std::to_string(i) + ".png"), kApi));
  ASSERT_TRUE(eventually([&] { return server_->held() == 10; }));
  ASSERT_TRUE(eventually([&] { return front->engine.gate().waiting() == 2; }));
  front.reset();
  EXPECT_EQ(server_->requests().size(), 10u);
  auto listed = history.store().list(HistoryQuery{});
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_TRUE(listed->records.empty());
  server_->release(10);
}

TEST_F(UploadEngine, FiftyUploadsShareAtMostTenConnections) {
  for (int i = 0; i < 50; ++i)
    front_.start(std::to_string(i),
                 account_args(dir_.file("n" + std::to_string(i) + ".png", "data"), kApi));
  front_.run_until_answers(50);
  for (const auto& [tag, answer] : front_.answers)
    EXPECT_EQ(answer.value()["success"], true) << tag;
  std::set<int> connections;
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 50u);
  for (const auto& r : reqs) connections.insert(r["connection"].get<int>());
  EXPECT_LE(connections.size(), 10u);
  EXPECT_GE(connections.size(), 1u);
}


// A file's feed on its own, its reading ahead on threads of its own: every byte is handed out once
// in order, however the pieces are asked for, and again from the start after a restart; the
// digest is that of the bytes handed out, and there is none before the last of them. A file
// written over in place (same size) after the first pieces were read fails before its end goes.
class FeedThreads {
 public:
  FileFeed::Spawn spawn() {
    return [this](std::function<void()> task) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(task));
    };
  }
  ~FeedThreads() {
    for (;;) {
      std::vector<std::thread> done;
      {
        std::lock_guard lock(mutex_);
        if (threads_.empty()) return;
        done.swap(threads_);
      }
      for (auto& t : done) t.join();
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// Takes `count` bytes (or up to the end) in pieces of odd sizes, waiting where the feed has none.
FileFeed::Taken::State take_bytes(FileFeed& feed, std::string& out, std::size_t count) {
  std::size_t step = 1;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (out.size() < count && std::chrono::steady_clock::now() < until) {
    char buffer[70000];
    step = step * 7 % 69997 + 1;
    auto taken = feed.take(buffer, std::min(step, count - out.size()));
    if (taken.state == FileFeed::Taken::State::failed) return taken.state;
    if (taken.state == FileFeed::Taken::State::wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (taken.count == 0) break;  // the end
    out.append(buffer, taken.count);
  }
  return FileFeed::Taken::State::bytes;
}

TEST(FileFeed, HandsOutEachByteOnceAndDigestsWhatWasTaken) {
  TempDir dir;
  const std::string bytes = patterned_bytes(1000000);
  const std::string million(1000000, 'a');
  auto open = [](const std::string& path) { return std::move(fs::ReadFile::open(path)).value(); };
  {
    FeedThreads threads;
    auto feed = std::make_shared<FileFeed>(open(dir.file("a.png", million)), threads.spawn());
    feed->prefill();
    std::string first;
    take_bytes(*feed, first, 300000);
    EXPECT_EQ(first, million.substr(0, 300000));
    EXPECT_EQ(feed->digest(), std::nullopt);
    feed->restart();  // sent again from the start
    std::string again;
    EXPECT_EQ(take_bytes(*feed, again, million.size() - 1), FileFeed::Taken::State::bytes);
    EXPECT_EQ(feed->digest(), std::nullopt);  // one byte is still out
    take_bytes(*feed, again, million.size() + 1);
    EXPECT_TRUE(again == million) << again.size();
    EXPECT_EQ(feed->digest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
    feed->close();
  }
  {
    FeedThreads threads;  // an upload that keeps no record: the same bytes, no digest
    auto feed =
        std::make_shared<FileFeed>(open(dir.file("a.png", million)), threads.spawn(), false);
    feed->prefill();
    std::string all;
    take_bytes(*feed, all, million.size() + 1);
    EXPECT_TRUE(all == million) << all.size();
    EXPECT_EQ(feed->digest(), std::nullopt);
    feed->close();
  }
  {
    FeedThreads threads;
    const std::string path = dir.file("b.png", bytes + bytes + bytes);
    // Its times a while back, so that a write now moves them whatever the clock's grain.
    struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), past, 0), 0);
    auto feed = std::make_shared<FileFeed>(open(path), threads.spawn());
    feed->prefill();
    std::string first;
    take_bytes(*feed, first, 100000);
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(2500000);
      f << "written over";
    }
    std::string rest;
    EXPECT_EQ(take_bytes(*feed, rest, 3 * bytes.size()), FileFeed::Taken::State::failed);
    EXPECT_LT(first.size() + rest.size(), 3 * bytes.size());
    EXPECT_EQ(feed->failure().message, kFileChangedText);
    EXPECT_EQ(feed->failure().code, ErrorCode::file_changed);
    EXPECT_EQ(feed->digest(), std::nullopt);
    feed->close();
  }
}

}  // namespace
}  // namespace tolva
