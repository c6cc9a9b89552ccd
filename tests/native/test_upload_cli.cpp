// tolva-cli upload and tolva-cli call upload_image against the scripted loopback server, reached
// through http_proxy as a user behind a proxy reaches the service.
#include <gtest/gtest.h>
#include <spawn.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <future>
#include <map>
#include <set>
#include <sstream>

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
  // `prefix` goes before the program's name: "cd DIR &&", variable assignments. TOLVA_API_KEY is
  // unset unless the prefix sets it.
  Run cli(const std::string& words, const std::string& prefix = "") {
    std::string err_file = dir_ / "stderr.txt";
    auto r = run_shell("unset TOLVA_API_KEY; " + prefix + " " + std::string(TOLVA_CLI) + " " +
                       words + " 2>" + shell_quote(err_file) + " </dev/null");
    return Run{r.status, r.out, read_bytes(err_file)};
  }

  TempDir dir_;
};

// The addresses are written as the URL rules serialise them: non-ASCII letters and spaces
// percent-encoded. The viewer address comes from the image address's last path segment.
std::string markdown_thumb(const std::string& name, const std::string& stem,
                           const std::string& id = "") {
  std::string path;
  for (unsigned char c : name) {
    if (c > 0x7E || c == ' ') {
      const char* hex = "0123456789ABCDEF";
      path += '%';
      path += hex[c >> 4];
      path += hex[c & 0xF];
    } else {
      path += static_cast<char>(c);
    }
  }
  return "[![" + stem + "](https://tolvacdn.example/images/" + path + ")](http://tolva.example/i/" +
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
  // The missing file is reported before any upload starts.
  EXPECT_EQ(r.err,
            (dir_ / "gone.png") + ": No such file or directory\n" + bad + ": Duplicated upload\n");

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
            "<a href=\"http://tolva.example/i/it&#39;s%20&amp;%20more\"><img "
            "src=\"https://tolvacdn.example/images/it&#39;s%20&amp;%20more.png\" "
            "alt=\"it&#39;s &amp; more\" /></a>\n");
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["path"], "/api/up/upload");
  EXPECT_NE(body_of(reqs[0]).find("name=\"key\"\r\n\r\ncli-guest\r\n"), std::string::npos);

  Run missing = cli("--config " + shell_quote(dir_ / "none.json") + " upload " + shell_quote(file));
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, file + ": Guest upload is not configured: settings file " +
                             (dir_ / "none.json") + ": No such file or directory (os error 2)\n");
}

// Each refused line: exit status 2, the reason on standard error with a pointer to the help (not
// the whole usage), nothing uploaded, and never the key itself in a message.
TEST_F(UploadCli, UsageErrors) {
  std::string file = dir_.file("a.png");
  std::string empty = dir_.file("empty.key", ""), blank = dir_.file("blank.key", "\r\n"),
              lines = dir_.file("lines.key", "s3cret-1\ns3cret-2\n"),
              doubled = dir_.file("doubled.key", "s3cret\n\n"),
              big = dir_.file("big.key", std::string(5000, 's')), folder = dir_.dir("keys"),
              key = dir_.file("good.key", "s3cret\n");
  const std::string account = "upload --api-url " + std::string(kApi) + " ";
  struct Case {
    std::string words, prefix, reason;
  };
  const Case cases[] = {
      {"upload", "", "no PATH given"},
      {"upload --format nope a.png", "", "unknown format: nope"},
      {"upload --size large a.png", "", "unknown size: large"},
      {"upload --size=large a.png", "", "unknown size: large"},
      {"upload --bogus a.png", "",
       "unknown option: --bogus (a PATH that starts with - goes after --)"},
      {"upload -x a.png", "", "unknown option: -x"},
      {"upload --apikey=s3cret a.png", "", "unknown option: --apikey ("},
      {"upload --guest=yes a.png", "", "--guest takes no value"},
      {"upload --album", "", "--album needs a value"},
      {"upload --retries 0 a.png", "", "--retries takes a number of tries from 1 to 10: 0"},
      {"upload --retries=11 a.png", "", "--retries takes a number of tries from 1 to 10: 11"},
      {"upload --retries two a.png", "", "--retries takes a number of tries from 1 to 10: two"},
      {"upload --api-key-file", "", "--api-key-file needs a value"},
      {"upload --expiry P7D a.png", "", "--expiry takes one of PT5M, PT15M, PT30M, PT1H"},
      {"upload --expiry=pt5m a.png", "", "--expiry takes one of PT5M"},
      {"upload --width 15 a.png", "", "--width takes a number of pixels from 16 to 10000: 15"},
      {"upload --width=10001 a.png", "",
       "--width takes a number of pixels from 16 to 10000: 10001"},
      {"upload --width 6e2 a.png", "", "--width takes a number of pixels from 16 to 10000: 6e2"},
      {"upload --nsfw=1 a.png", "", "--nsfw takes no value"},
      {"upload --keep-location=no a.png", "", "--keep-location takes no value"},
      {"upload --tags", "", "--tags needs a value"},
      {"upload --api-key s3cret a.png", "", "an account upload needs --api-url"},
      {"upload --guest --api-url http://tolva.example/x --api-key s3cret a.png", "",
       "--guest cannot be combined with"},
      {"upload --guest --api-key-file " + key + " a.png", "", "--guest cannot be combined with"},
      {account + "--api-key s3cret --api-key-file " + key + " a.png", "",
       "--api-key and --api-key-file exclude each other"},
      {account + "a.png", "", "an account upload needs an API key"},
      {account + "a.png", "TOLVA_API_KEY=", "an account upload needs an API key"},
      {account + "--api-key-file " + (dir_ / "none.key") + " a.png", "TOLVA_API_KEY=s3cret",
       "cannot read the API key file " + (dir_ / "none.key") + ": No such file or directory"},
      {account + "--api-key-file " + folder + " a.png", "",
       "cannot read the API key file " + folder + ": Is a directory"},
      {account + "--api-key-file " + empty + " a.png", "",
       "the API key file " + empty + " is empty"},
      {account + "--api-key-file=" + blank + " a.png", "",
       "the API key file " + blank + " is empty"},
      {account + "--api-key-file " + lines + " a.png", "",
       "the API key file " + lines + " holds more than one line"},
      {account + "--api-key-file " + doubled + " a.png", "",
       "the API key file " + doubled + " holds more than one line"},
      {account + "--api-key-file " + big + " a.png", "",
       "the API key file " + big + " is longer than 4096 bytes"},
      {"upload -0 a.png", "", "--null separates the entries of a --files-from list; none is given"},
      {"upload --files-from", "", "--files-from needs a value"},
      {"upload --files-from " + (dir_ / "none.txt") + " a.png", "",
       "cannot read the --files-from list " + (dir_ / "none.txt") + ": No such file or directory"},
      {"upload --json=yes a.png", "", "--json takes no value"},
      {"upload --quiet=yes a.png", "", "--quiet takes no value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Run r = cli(c.words, c.prefix);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("tolva-cli upload: " + c.reason)) << r.err;
    EXPECT_TRUE(r.err.ends_with("\nTry 'tolva-cli upload --help' for more information.\n"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
  Run none = cli("upload " + shell_quote(dir_.dir("empty")));
  EXPECT_EQ(none.status, 1);
  EXPECT_NE(none.err.find("no image files found"), std::string::npos);
  EXPECT_TRUE(server_->requests().empty());
}

// Where an account upload's key comes from, as the server receives it: --api-key, else the first
// line of --api-key-file, else TOLVA_API_KEY; a guest upload sends the installation's guest key
// whatever the variable holds.
TEST_F(UploadCli, KeySources) {
  std::string file = dir_.file("k.png", "k");
  std::string settings = dir_.file(
      "s.json",
      R"({"guestUploadUrl": "http://tolva.example/api/up/upload", "guestApiKey": "cli-guest"})");
  std::string lf = dir_.file("lf.key", "file-key\n"), crlf = dir_.file("crlf.key", "crlf-key\r\n"),
              bare = dir_.file("bare.key", "bare-key"),
              spaced = dir_.file("spaced.key", " spaced key \n");
  const std::string account = "upload --api-url " + std::string(kApi) + " ";
  struct Case {
    std::string words, prefix, key;
  };
  const Case cases[] = {
      {account + "--api-key-file " + shell_quote(lf), "", "file-key"},
      {account + "--api-key-file " + shell_quote(crlf), "", "crlf-key"},
      {account + "--api-key-file=" + shell_quote(bare), "", "bare-key"},
      {account + "--api-key-file " + shell_quote(spaced), "", " spaced key "},
      {account, "TOLVA_API_KEY=env-key", "env-key"},
      {account + "--api-key-file " + shell_quote(lf), "TOLVA_API_KEY=env-key", "file-key"},
      {account + "--api-key=option-key", "TOLVA_API_KEY=env-key", "option-key"},
      {"--config " + shell_quote(settings) + " upload --guest", "TOLVA_API_KEY=env-key",
       "cli-guest"},
      {"--config " + shell_quote(settings) + " upload", "TOLVA_API_KEY=env-key", "cli-guest"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words + " with " + c.prefix);
    server_->reset();
    Run r = cli(c.words + " " + shell_quote(file), c.prefix);
    EXPECT_EQ(r.status, 0) << r.err;
    Json reqs = server_->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_NE(body_of(reqs[0]).find("name=\"key\"\r\n\r\n" + c.key + "\r\n"), std::string::npos)
        << body_of(reqs[0]);
  }
}

// A named path that cannot be used is reported as `path: reason` before the uploads start and
// makes the exit status 1; the other files still upload. Inside a named folder non-images are
// skipped as the window skips them, and a word after "--" is a path even when it starts with "-".
TEST_F(UploadCli, NamedPathsThatCannotBeUploaded) {
  std::string folder = dir_.dir("pics");
  dir_.file("pics/in.png", "i");
  dir_.file("pics/notes.txt", "skipped");
  dir_.file("-dash.png", "d");
  std::string text = dir_.file("notes.txt", "text"), bare = dir_.file("README", "text"),
              fake = dir_.file("photo.png.txt", "text");
  std::filesystem::create_symlink(dir_ / "nowhere.png", dir_ / "dangling.png");
  std::filesystem::create_symlink(dir_ / "loop.png", dir_ / "loop.png");
  const std::string not_image =
      "not an image file: the name does not end in .jpg, .jpeg, .png, .gif, .bmp or .webp";
  struct Case {
    std::string path, reason;
  };
  const Case cases[] = {
      {dir_ / "gone.png", "No such file or directory"},
      {dir_ / "gone", "No such file or directory"},
      {dir_ / "dangling.png", "No such file or directory"},
      {dir_ / "loop.png", "Too many levels of symbolic links"},
      {text + "/x.png", "Not a directory"},
      {text, not_image},
      {bare, not_image},
      {fake, not_image},
  };
  std::string words = "upload --api-url " + std::string(kApi) + " --api-key k --format direct " +
                      shell_quote(folder),
              expected_err;
  for (const Case& c : cases) {
    words += " " + shell_quote(c.path);
    expected_err += c.path + ": " + c.reason + "\n";
  }
  Run r = cli(words + " -- -dash.png", "cd " + shell_quote(dir_.str()) + " &&");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "https://tolvacdn.example/images/-dash.png\n"
            "https://tolvacdn.example/images/in.png\n");
  EXPECT_EQ(r.err, expected_err);
  EXPECT_EQ(server_->requests().size(), 2u);

  // Nothing usable: the reasons alone, no upload.
  server_->reset();
  Run nothing = cli("upload --guest " + shell_quote(text) + " " + shell_quote(dir_ / "gone.png"));
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err,
            text + ": " + not_image + "\n" + (dir_ / "gone.png") + ": No such file or directory\n");
  EXPECT_TRUE(server_->requests().empty());
}

// What a program on a terminal prints as lines, the progress line it redraws left out: each
// redraw starts with "\r\033[K" and ends without a line break.
std::string printed_lines(const std::string& terminal_text) {
  std::string lines;
  std::size_t at = 0;
  while (at <= terminal_text.size()) {
    std::size_t next = terminal_text.find("\r\033[K", at);
    std::string part = terminal_text.substr(at, next == std::string::npos ? next : next - at);
    if (part.ends_with("\n")) lines += part;
    if (next == std::string::npos) break;
    at = next + 4;
  }
  return lines;
}

// On a terminal, a file name with a line break, an escape and a tab in it stays on its line, in a
// form that reads back one way, and so do the answers' texts; in a pipe or a file every text is
// written exactly as it is. A plain name beside it is printed as it is either way.
TEST_F(UploadCli, ControlCharactersAreEscapedOnATerminalOnly) {
  const std::string name =
                        "a\nb\x1b[31mc\td\\e\xE2\x80\xA8"
                        "f",
                    shown = "a\\nb\\x1b[31mc\\td\\\\e\\u2028f";
  std::string text = dir_.file(name + ".txt", "t"), folder = dir_.dir("pics");
  // A C1 control (CSI), a byte that is not UTF-8 and a right-to-left override.
  const std::string odd_name =
      "c1\xC2\x9B"
      "bad\xFF"
      "bidi\xE2\x80\xAE.txt";
  std::string odd = dir_.file(odd_name, "o");
  dir_.file("pics/" + name + ".png", "p");
  dir_.file("pics/plain.png", "q");
  const std::string not_image =
      "not an image file: the name does not end in .jpg, .jpeg, .png, .gif, .bmp or .webp";
  const std::string reason = ": Guest upload is not configured: settings file " +
                             (dir_ / "none.json") + ": No such file or directory (os error 2)\n";
  // The loopback service names the image after the form's file name, which the form sends with a
  // backslash before a backslash or a line break; the address is written as the URL rules
  // serialise it.
  const std::string answer =
      "](https://tolvacdn.example/images/a/b%1B[31mcd//e%E2%80%A8f.png)]"
      "(http://tolva.example/i/e%E2%80%A8f)\n";
  const std::string alt = "a&#xA;b\x1b\\[31mc&#x9;d\\\\e&#x2028;f";
  const std::string alt_shown = "a&#xA;b\\x1b\\\\[31mc&#x9;d\\\\\\\\e&#x2028;f";

  struct Case {
    bool out_terminal, err_terminal;
    std::string failures, answers;  // standard error of the first run, output of the second
  };
  const Case cases[] = {
      {false, false,
       text + ": " + not_image + "\n" + odd + ": " + not_image + "\n" + folder + "/" + name +
           ".png" + reason + folder + "/plain.png" + reason,
       "[![" + alt + answer + markdown_thumb("plain.png", "plain")},
      {true, true,
       dir_.str() + "/" + shown + ".txt: " + not_image + "\n" + dir_.str() +
           "/c1\\u009bbad\\xffbidi\\u202e.txt: " + not_image + "\n" + folder + "/" + shown +
           ".png" + reason + folder + "/plain.png" + reason,
       "[![" + alt_shown + answer + markdown_thumb("plain.png", "plain")},
  };
  const std::string cli_path = shell_quote(TOLVA_CLI);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out_terminal ? "on a terminal" : "in a pipe");
    server_->reset();
    // Failures on standard error: a named path refused before the uploads, then each upload's.
    auto failed =
        run_with_terminal("unset TOLVA_API_KEY; " + cli_path + " upload --guest --config " +
                              shell_quote(dir_ / "none.json") + " " + shell_quote(text) + " " +
                              shell_quote(odd) + " " + shell_quote(folder),
                          c.out_terminal, c.err_terminal);
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(c.err_terminal ? printed_lines(failed.err) : failed.err, c.failures);

    // Answers on standard output, one line per file.
    auto uploaded = run_with_terminal("unset TOLVA_API_KEY; " + cli_path + " upload --api-url " +
                                          std::string(kApi) + " --api-key k --format markdown " +
                                          shell_quote(folder),
                                      c.out_terminal, c.err_terminal);
    EXPECT_EQ(uploaded.status, 0) << uploaded.err;
    EXPECT_EQ(uploaded.out, c.answers);
    EXPECT_EQ(printed_lines(uploaded.err), "");
  }
}

// In a pipe the formats are exact (a backslash in a name is not doubled); an answer without an
// http or https address for the chosen form prints no line and says so.
TEST_F(UploadCli, FormatsInAPipeAreExactAndAMissingAddressIsReported) {
  std::string file = dir_.file("back\\slash.png", "b");
  Run html = cli("upload --api-url " + std::string(kApi) + " --api-key k --format html " +
                 shell_quote(file));
  EXPECT_EQ(html.status, 0) << html.err;
  EXPECT_EQ(html.out,
            "<a href=\"http://tolva.example/i/slash\"><img "
            "src=\"https://tolvacdn.example/images/back//slash.png\" alt=\"back\\slash\" /></a>\n");

  server_->rules(Json::array({Json{
      {"status", 200},
      {"body",
       R"json({"status_code":200,"image":{"url":"https://tolvacdn.example/images/x.png","url_viewer":"javascript:alert(1)","medium":{"url":"javascript:alert(2)"}}})json"}}}));
  for (const char* format : {"viewer", "bbcode", "markdown", "html"}) {
    Run missing = cli("upload --api-url " + std::string(kApi) + " --api-key k --format " + format +
                      " " + shell_quote(file));
    EXPECT_EQ(missing.status, 1) << format;
    EXPECT_EQ(missing.out, "") << format;
    EXPECT_EQ(missing.err, file +
                               ": uploaded, but the service's answer holds no http or https "
                               "address for this format and size\n")
        << format;
  }
  Run direct = cli("upload --api-url " + std::string(kApi) + " --api-key k --format direct " +
                   shell_quote(file));
  EXPECT_EQ(direct.status, 0) << direct.err;
  EXPECT_EQ(direct.out, "https://tolvacdn.example/images/x.png\n");
  Run medium = cli("upload --api-url " + std::string(kApi) +
                   " --api-key k --format direct --size medium " + shell_quote(file));
  EXPECT_EQ(medium.status, 1);
  EXPECT_EQ(medium.out, "");
}

// A folder holding only files whose names are not UTF-8 text (made under Latin-1): each is
// uploaded as a file named on the command line would be, none skipped without a word.
TEST_F(UploadCli, NamesThatAreNotUtf8UploadFromAFolder) {
  std::string folder = dir_.dir("latin");
  dir_.file("latin/caf\xE9.jpg", "c");
  dir_.file("latin/\xE9t\xE9.png", "e");
  Run r = cli("upload --api-url " + std::string(kApi) + " --api-key k --format direct " +
              shell_quote(folder));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  std::set<std::string> sent;
  for (const auto& req : reqs) sent.insert(body_of(req).substr(body_of(req).find("filename=")));
  EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string& part) {
    return part.starts_with("filename=\"caf\xE9.jpg\"");
  })) << *sent.begin();
}

TEST_F(UploadCli, CallUploadImage) {
  std::string file = dir_.file("c.png", "c");
  Json args = account_args(file, kApi);
  // A history of its own: the answer names the first record written there.
  auto r = run_shell("XDG_DATA_HOME=" + shell_quote(dir_ / "data") + " " + std::string(TOLVA_CLI) +
                     " call upload_image " + shell_quote(args.dump()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"filePath\":" + Json(file).dump() +
                       ",\"fileName\":\"c.png\",\"success\":true,"
                       "\"url\":\"https://tolvacdn.example/images/c.png\","
                       "\"urlViewer\":\"http://tolva.example/i/c\","
                       "\"mediumUrl\":\"https://tolvacdn.example/images/c.png\","
                       "\"thumbUrl\":\"https://tolvacdn.example/images/c.png\",\"error\":null,"
                       "\"historyId\":1}\n");
}

// Addresses among the paths are sent as addresses, after the files, in the order given, and
// named by their last path segment (or host); every option flag reaches each request's form.
TEST_F(UploadCli, AddressesAndOptions) {
  std::string file = dir_.file("Beach Day.png", "png");
  Run r = cli("upload --api-url " + std::string(kApi) +
              " --api-key k --format markdown --expiry P1D --nsfw --width 640 --title-from-name "
              "--tags 'sea, sun' --description=d --keep-location "
              "'https://pics.example.org/a/Sun%20Set.jpg?s=1' " +
              shell_quote(file) + " HTTPS://pics.example.org/");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "[![Beach Day](https://tolvacdn.example/images/Beach%20Day.png)]"
            "(http://tolva.example/i/Beach%20Day)\n"
            "[![Sun Set](https://tolvacdn.example/images/Sun%20Set.jpg)]"
            "(http://tolva.example/i/Sun%20Set)\n"
            "[![pics.example](https://tolvacdn.example/images/pics.example.org)]"
            "(http://tolva.example/i/pics.example)\n");
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::map<std::string, std::string> titles;
  for (const auto& req : reqs) {
    std::string body = body_of(req);
    for (const char* field : {"name=\"expiration\"\r\n\r\nP1D\r\n", "name=\"nsfw\"\r\n\r\n1\r\n",
                              "name=\"width\"\r\n\r\n640\r\n", "name=\"tags\"\r\n\r\nsea, sun\r\n",
                              "name=\"description\"\r\n\r\nd\r\n"})
      EXPECT_NE(body.find(field), std::string::npos) << field;
    std::string title = "name=\"title\"\r\n\r\n";
    auto at = body.find(title);
    ASSERT_NE(at, std::string::npos);
    at += title.size();
    titles[req["source"].is_string() ? req["source"].get<std::string>() : "file"] =
        body.substr(at, body.find("\r\n", at) - at);
  }
  EXPECT_EQ(titles, (std::map<std::string, std::string>{
                        {"file", "Beach Day"},
                        {"https://pics.example.org/a/Sun%20Set.jpg?s=1", "Sun Set"},
                        {"https://pics.example.org/", "pics.example"}}));

  // A refused address is reported on standard error under its own text; nothing is sent for it.
  server_->reset();
  Run bad = cli("upload --api-url " + std::string(kApi) +
                " --api-key k 'https://me:pw@pics.example.org/a.png'");
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "https://me:pw@pics.example.org/a.png: Invalid image address: it must not "
            "hold a user name or password\n");
  EXPECT_TRUE(server_->requests().empty());
}

// --retries sets the tries in all: a service that keeps answering 503 sees that many requests.
TEST_F(UploadCli, RetriesSetsTheTries) {
  std::string file = dir_.file("busy.png", "b");
  for (int tries : {1, 2}) {
    SCOPED_TRACE(tries);
    server_->reset();
    server_->rules(Json::array({Json{{"status", 503}, {"body", "{}"}}}));
    Run r = cli("upload --api-url " + std::string(kApi) + " --api-key k --retries " +
                std::to_string(tries) + " " + shell_quote(file));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, file + ": Upload failed (HTTP 503)\n");
    EXPECT_EQ(server_->requests().size(), static_cast<std::size_t>(tries));
  }
}

// tolva-cli as a child whose process id the test holds; standard output and error go to files.
class Child {
 public:
  Child(const std::vector<std::string>& words, const std::string& out, const std::string& err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> all = {TOLVA_CLI};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, TOLVA_CLI, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      wait();
    }
  }
  void signal(int sig) const { kill(pid_, sig); }
  // The exit status, or -1 when it did not exit by itself within `limit`.
  int wait(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto until = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Ctrl+C in the middle of a batch: what had finished is printed, the uploads being sent are cut
// off (the service sees every connection close) and those waiting are never sent; status 130.
TEST_F(UploadCli, InterruptCancelsTheBatch) {
  // The service reads slowly: the two small files are answered quickly, the large ones not.
  server_->rules(Json::array({Json{{"action", "trickle"}, {"chunk", 65536}, {"every", 0.1}}}));
  std::vector<std::string> words = {"upload", "--api-url", kApi,    "--api-key",
                                    "k",      "--format",  "direct"};
  for (int i = 0; i < 14; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%02d.png", i);
    words.push_back(dir_.file(name, i < 2 ? std::string("small") : std::string(4 << 20, 'L')));
  }
  Child child(words, dir_ / "out.txt", dir_ / "err.txt");
  ASSERT_TRUE(eventually(
      [&] { return server_->requests_without_bodies().size() == 2 && server_->open() == 10; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the two answers arrive
  child.signal(SIGINT);
  EXPECT_EQ(child.wait(), 130);
  EXPECT_EQ(read_bytes(dir_ / "out.txt"),
            "https://tolvacdn.example/images/f00.png\nhttps://tolvacdn.example/images/f01.png\n");
  EXPECT_EQ(read_bytes(dir_ / "err.txt"),
            "tolva-cli upload: interrupted; 12 of 14 uploads cancelled\n");
  // The slow reader first drains what the sockets' buffers held when the connections closed
  // (up to a few MiB each at 640 KiB/s), which takes its time on a busy machine.
  ASSERT_TRUE(eventually([&] { return server_->open() == 0; }, std::chrono::seconds(30)));
  Json reqs = server_->requests_without_bodies();
  EXPECT_EQ(reqs.size(), 12u);  // the two waiting files never went out
  for (const auto& r : reqs) {
    if (r["fileName"] != "f00.png" && r["fileName"] != "f01.png") {
      EXPECT_EQ(r["complete"], false) << r["fileName"];
    }
  }
}

// tolva-cli calls: the events of uploads with a requestId come as lines of their own, before
// their answer; cancel_upload lines cancel; an upload without a requestId has no events.
TEST_F(UploadCli, CallsPrintEventsAndCancel) {
  server_->rules(Json::array(
      {Json{{"path", "/slow/upload"}, {"action", "trickle"}, {"chunk", 262144}, {"every", 0.05}},
       Json{{"file", "held.png"}, {"action", "hold"}}}));
  auto line = [](const std::string& command, const Json& args) {
    return to_json_text(Json{{"command", command}, {"args", args}}) + "\n";
  };
  auto upload = [&](const std::string& name, const std::string& api, const Json& id,
                    const std::string& bytes) {
    Json args = Json{{"filePath", dir_.file(name, bytes)},
                     {"apiUrl", api},
                     {"apiKey", "k"},
                     {"albumId", nullptr},
                     {"isGuest", false}};
    if (!id.is_null()) args["requestId"] = id;
    return line("upload_image", args);
  };
  std::string input =
      upload("slow.png", "http://tolva.example/slow/upload", "s", std::string(3 << 20, 's')) +
      upload("held.png", kApi, "h", "h") + upload("plain.png", kApi, nullptr, "p");
  std::string lines = dir_.file("lines.jsonl", input);
  // The cancel goes in once the held upload is at the server.
  auto run = std::async(std::launch::async, [&] {
    return run_shell(
        "( cat " + shell_quote(lines) + "; until [ -e " + shell_quote(dir_ / "go") +
        " ]; do sleep 0.05; done; echo '" +
        to_json_text(Json{{"command", "cancel_upload"}, {"args", {{"requestId", "h"}}}}) +
        "' ) | " + std::string(TOLVA_CLI) + " calls");
  });
  ASSERT_TRUE(eventually([&] { return server_->held() == 1; }));
  dir_.file("go", "");
  CliRun done = run.get();
  EXPECT_EQ(done.status, 0);

  std::istringstream out(done.out);
  std::string text;
  std::vector<Json> got;
  while (std::getline(out, text)) got.push_back(Json::parse(text));
  std::uint64_t last_sent = 0, total = 0;
  bool slow_answered = false, held_cancelled = false, cancel_answered = false;
  for (const auto& l : got) {
    SCOPED_TRACE(l.dump());
    if (l.contains("event")) {
      EXPECT_EQ(l["event"], "uploadProgress");
      ASSERT_TRUE(l["requestId"] == "s" || l["requestId"] == "h");
      if (l["requestId"] != "s") continue;
      EXPECT_FALSE(slow_answered);
      EXPECT_GT(l["sent"].get<std::uint64_t>(), last_sent);
      last_sent = l["sent"];
      total = l["total"];
      continue;
    }
    EXPECT_EQ(l["ok"], true);
    if (l["index"] == 0) slow_answered = l["value"]["success"] == true;
    if (l["index"] == 1) held_cancelled = l["value"]["error"] == "Cancelled";
    if (l["index"] == 2) {
      EXPECT_EQ(l["value"]["success"], true);
    }
    if (l["index"] == 3) cancel_answered = l["value"].is_null();
  }
  EXPECT_TRUE(slow_answered);
  EXPECT_TRUE(held_cancelled);
  EXPECT_TRUE(cancel_answered);
  EXPECT_GT(total, 3u << 20);
  EXPECT_EQ(last_sent, total);
}

}  // namespace
}  // namespace tolva
