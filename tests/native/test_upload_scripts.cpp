// tolva-cli upload as scripts and terminals meet it, against the scripted loopback server: a JSON
// line for every input, path lists from files and standard input, and the progress line only on
// a terminal that can redraw one (driven through a pseudo-terminal, tests/native/pty_run.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "run_cli.h"
#include "upload_support.h"

namespace tolva {
namespace {

using namespace testing_support;

constexpr const char* kApi = "http://tolva.example/api/1/upload";
const std::string kAccount = std::string("upload --api-url ") + kApi + " --api-key k ";
const std::string kNotAnImage =
    "not an image file: the name does not end in .jpg, .jpeg, .png, .gif, .bmp or .webp";

class UploadScripts : public LoopbackServiceTest {
 protected:
  void SetUp() override { server_->reset(); }

  struct Run {
    int status;
    std::string out, err;
  };
  // `input` is standard input; the history is the test's own.
  Run cli(const std::string& words, const std::string& input = "") {
    std::string in = dir_.file("stdin.bin", input), err = dir_ / "stderr.txt";
    auto r = run_shell("unset TOLVA_API_KEY; XDG_DATA_HOME=" + shell_quote(dir_ / "data") + " " +
                       std::string(TOLVA_CLI) + " " + words + " <" + shell_quote(in) + " 2>" +
                       shell_quote(err));
    return Run{r.status, r.out, read_bytes(err)};
  }

  TempDir dir_;
};

std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(Json::parse(line));
  return lines;
}

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// upload_image's answer for a failure that wrote no record.
Json failed(const std::string& path, const std::string& name, const std::string& error,
            const std::string& code, const Json& params = nullptr) {
  Json line{{"filePath", path}, {"fileName", name}, {"success", false}, {"url", nullptr},
            {"urlViewer", nullptr}, {"mediumUrl", nullptr}, {"thumbUrl", nullptr},
            {"error", error}, {"errorCode", code}};
  if (!params.is_null()) line["errorParams"] = params;
  return line;
}

// `served`: the name the loopback service gives the image (an address's last segment as sent).
Json uploaded(const std::string& path, const std::string& name, const std::string& stem,
              const std::string& served) {
  const std::string image = "https://tolvacdn.example/images/" + served;
  return Json{{"filePath", path}, {"fileName", name}, {"success", true}, {"url", image},
              {"urlViewer", "http://tolva.example/i/" + stem}, {"mediumUrl", image},
              {"thumbUrl", image}, {"error", nullptr}};
}

// Every input gets one line with upload_image's members: the named paths refused before the
// uploads start first, in the order named (as the text lines report them first), then each
// upload in upload order (files in natural order, then addresses as given); a success, a
// refusal by the service, a refused address, each upload with the record it wrote. Nothing
// goes to standard error. Given again with --skip-uploaded, a success comes back reused.
TEST_F(UploadScripts, JsonLineForEveryInputInOrder) {
  std::string good = dir_.file("a1.png", "a"), refused = dir_.file("a2.png", "b"),
              gone = dir_ / "gone.png", text = dir_.file("notes.txt", "t");
  const std::string bad_address = "https://me:pw@pics.example.org/x.png",
                    address = "https://pics.example.org/a/Sun%20Set.jpg";
  server_->rules(Json::array({Json{{"file", "a2.png"},
                                   {"status", 400},
                                   {"body", R"({"error":{"message":"Duplicated upload"}})"}}}));
  Run r = cli(kAccount + "--account acct --json " + shell_quote(refused) + " " +
              shell_quote(gone) + " " + shell_quote(bad_address) + " " + shell_quote(good) + " " +
              shell_quote(text) + " " + shell_quote(address));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  std::vector<Json> lines = json_lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  const Json expected[] = {
      failed(gone, "gone.png", "No such file or directory", "file.missing"),
      failed(text, "notes.txt", kNotAnImage, "file.notImage"),
      uploaded(good, "a1.png", "a1", "a1.png"),
      failed(refused, "a2.png", "Duplicated upload", "answer.serviceError",
             Json{{"message", "Duplicated upload"}, {"status", 400}}),
      failed(bad_address, "x.png",
             "Invalid image address: it must not hold a user name or password", "source.refused"),
      uploaded(address, "Sun Set.jpg", "Sun%20Set", "Sun%20Set.jpg"),
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].dump());
    Json line = lines[i];
    // Every upload wrote its record; the paths refused before the uploads wrote none.
    EXPECT_EQ(line.contains("historyId"), i >= 2);
    if (i >= 2) {
      EXPECT_TRUE(line["historyId"].is_number_integer());
      EXPECT_EQ(keys_of(line).back(), "historyId");
      line.erase("historyId");
    }
    EXPECT_EQ(line, expected[i]);
    EXPECT_EQ(keys_of(line), keys_of(expected[i]));  // the members in upload_image's order
  }
  EXPECT_EQ(server_->requests().size(), 3u);

  server_->reset();
  Run again = cli(kAccount + "--account acct --json --skip-uploaded " + shell_quote(good));
  EXPECT_EQ(again.status, 0) << again.err;
  std::vector<Json> reused = json_lines(again.out);
  ASSERT_EQ(reused.size(), 1u) << again.out;
  EXPECT_EQ(reused[0]["reused"], true);
  EXPECT_EQ(reused[0]["historyId"], lines[2]["historyId"]);
  EXPECT_TRUE(server_->requests().empty());
}

// --files-from reads one PATH or ADDRESS a line (LF or CR LF; blank lines skipped), from a file
// or standard input, or with --null entries ended by NUL taken byte for byte (a line break
// inside a name included); the entries take the list's place among the arguments.
TEST_F(UploadScripts, FilesFromListsMixWithArguments) {
  const std::string one = dir_.file("img1.png", "1"), two = dir_.file("img2.png", "2"),
                    odd = dir_.file("we\nird name.png", "w");
  const std::string g1 = dir_ / "g1.png", g2 = dir_ / "g2.png", g3 = dir_ / "g3.png";
  const std::string address = "https://pics.example.org/x.jpg";
  const std::string lines = dir_.file("list.txt", g2 + "\r\n\n" + one + "\n" + address + "\n"),
                    nul = dir_.file("list0.bin", g1 + std::string(1, '\0') + odd +
                                                     std::string(2, '\0')),
                    empty = dir_.file("empty.txt", "\n\n");
  struct Case {
    std::string name, words, input;
    std::vector<std::string> paths;  // the JSON lines' filePath, in order
    int status;
  };
  const Case cases[] = {
      {"a list file among arguments", shell_quote(g1) + " --files-from " + shell_quote(lines) +
                                          " " + shell_quote(g3) + " " + shell_quote(two),
       "", {g1, g2, g3, one, two, address}, 1},
      {"standard input", "--files-from - " + shell_quote(two), one + "\n" + g1 + "\n",
       {g1, one, two}, 1},
      {"NUL-separated, --null after the list", "--files-from " + shell_quote(nul) + " --null",
       "", {g1, odd}, 1},
      {"NUL-separated on standard input", "-0 --files-from=-",
       odd + std::string(1, '\0') + one, {one, odd}, 0},
      {"two lists in order", "--files-from " + shell_quote(nul) + " -0 --files-from -",
       g3 + std::string(1, '\0'), {g1, g3, odd}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_->reset();
    Run r = cli(kAccount + "--json " + c.words, c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::vector<std::string> paths;
    for (const Json& line : json_lines(r.out)) paths.push_back(line["filePath"]);
    EXPECT_EQ(paths, c.paths) << r.out;
  }
  // The line break inside the name reached the service in that file's name (which the form
  // sends with a backslash before it).
  server_->reset();
  Run nul_run = cli(kAccount + "-0 --files-from " + shell_quote(nul));
  EXPECT_EQ(nul_run.status, 1);
  Json reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0]["fileName"], "we\\\nird name.png");

  // Lists with nothing in them hold no image, as an empty folder holds none.
  Run none = cli(kAccount + "--files-from " + shell_quote(empty) + " --files-from -", "");
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "tolva-cli upload: no image files found (JPG/PNG/GIF/BMP/WebP)\n");
}

// Through a pseudo-terminal: the progress line is drawn (with the terminal's own clr_eol) only
// where the terminfo database knows the terminal and gives it that capability, and never with
// --quiet or --no-progress; otherwise the terminal receives the failure and result lines alone.
TEST_F(UploadScripts, ProgressLineOnlyWhereATerminalCanDrawIt) {
  const std::string image = dir_.file("a.png", "a"), gone = dir_ / "gone.png";
  // Two terminal types of the test's own: one with clr_eol, one without.
  const std::string terminfo = dir_.dir("terminfo");
  std::string source = dir_.file("types.ti",
                                 "tolva-el|clears to the end of line,\n\tcr=\\r, el=\\E[0K,\n"
                                 "tolva-noel|cannot clear to the end of line,\n\tcr=\\r,\n");
  ASSERT_EQ(run_shell("tic -x -o " + shell_quote(terminfo) + " " + shell_quote(source) + " 2>&1")
                .status,
            0);
  struct Case {
    std::string environment, flags, eraser;  // eraser: the clr_eol drawn, empty: no progress
  };
  const std::string own = "TERMINFO=" + shell_quote(terminfo) + " ";
  const Case cases[] = {
      {"TERM=xterm", "", "\x1b[K"},
      {own + "TERM=tolva-el", "", "\x1b[0K"},
      {"TERM=xterm", "-q", ""},
      {"TERM=xterm", "--quiet", ""},
      {"TERM=xterm", "--no-progress", ""},
      {"TERM=dumb", "", ""},
      {own + "TERM=tolva-noel", "", ""},
      {"TERM=no-such-terminal", "", ""},
      {"TERM=", "", ""},
      {"-u TERM", "", ""},
  };
  const std::string lines = gone + ": No such file or directory\r\n" +
                            "https://tolvacdn.example/images/a.png\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.environment + " " + c.flags);
    auto r = run_shell("env " + c.environment + " python3 " + shell_quote(TOLVA_PTY_RUN) + " " +
                       TOLVA_CLI + " " + kAccount + "--format direct " + c.flags + " " +
                       shell_quote(gone) + " " + shell_quote(image));
    EXPECT_EQ(r.status, 1);
    if (c.eraser.empty()) {
      EXPECT_EQ(r.out, lines);  // no control sequence at all
    } else {
      EXPECT_NE(r.out.find("\r" + c.eraser + "0/1 done, 0 failed, "), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(lines.substr(lines.find("https:"))), std::string::npos) << r.out;
      EXPECT_TRUE(r.out.ends_with("\r" + c.eraser)) << r.out;  // cleared at the end
    }
  }
}

}  // namespace
}  // namespace tolva
