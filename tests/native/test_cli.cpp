// tolva-cli call and calls: answers, failures and exit statuses, as the page's calls would run.
#include <gtest/gtest.h>

#include <string>

#include "core/json.h"
#include "run_cli.h"
#include "temp_dir.h"

namespace tolva {
namespace {

using testing_support::read_bytes;
using testing_support::run_shell;
using testing_support::shell_quote;
using testing_support::TempDir;

struct Outcome {
  int status;
  std::string out, err;
};

class Cli : public testing::Test {
 protected:
  // `words` follow the program's name; `input` is its standard input.
  Outcome cli(const std::string& words, const std::string& input = "") {
    std::string in = dir_.file("stdin.txt", input), err = dir_ / "stderr.txt";
    auto r = run_shell(std::string(TOLVA_CLI) + " " + words + " <" + shell_quote(in) + " 2>" +
                       shell_quote(err));
    return Outcome{r.status, r.out, read_bytes(err)};
  }
  TempDir dir_;
};

TEST_F(Cli, CallAnswersFailsAndRefuses) {
  std::string image = dir_.file("pics/a.png");
  Json paths = {{"paths", Json::array({dir_ / "pics"})}};
  Outcome listed = cli("call expand_image_paths " + shell_quote(to_json_text(paths)));
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "[\"" + image + "\"]\n");

  Outcome from_stdin =
      cli("call export_txt -", R"({"path":")" + (dir_ / "t.txt") + R"(","content":"x"})");
  EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
  EXPECT_EQ(from_stdin.out, "null\n");
  EXPECT_EQ(read_bytes(dir_ / "t.txt"), "x");

  Outcome failed = cli("call export_txt " + shell_quote(R"({"path":")" + dir_.str() +
                                                        R"(/no/such/t.txt","content":""})"));
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "Failed to save TXT: No such file or directory (os error 2)\n");

  // The page's bridge only ever carries an argument object; anything else is a usage error.
  for (const char* args : {"[]", "5", "null", "{\"path\":1,\"path\":2}", "{"}) {
    SCOPED_TRACE(args);
    Outcome refused = cli("call export_txt " + shell_quote(args));
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_EQ(cli("call no_such_command '{}'").status, 2);
}

// One output line of `calls`.
std::string answer_line(int index, const Json& value) {
  return to_json_text(Json{{"index", index}, {"ok", true}, {"value", value}}) + "\n";
}
std::string failure_line(int index, const std::string& error) {
  return to_json_text(Json{{"index", index}, {"ok", false}, {"error", error}}) + "\n";
}

TEST_F(Cli, CallsAnswersEveryLineAndFlagsInvalidOnes) {
  std::string missing = dir_.str() + "/no/such/t.txt";
  Outcome valid = cli("calls", R"({"command":"expand_image_paths","args":{"paths":[]}})"
                               "\n"
                               R"({"command":"export_txt","args":{"path":")" +
                                   missing +
                                   R"(","content":""}})"
                                   "\n"
                                   R"({"command":"expand_image_paths"})"
                                   "\n");
  EXPECT_EQ(valid.status, 0) << valid.err;
  EXPECT_EQ(valid.out,
            answer_line(0, Json::array()) +
                failure_line(1, "Failed to save TXT: No such file or directory (os error 2)") +
                failure_line(2,
                             "invalid args `paths` for command `expand_image_paths`: command "
                             "expand_image_paths missing required key paths"));

  const std::string shape = R"(invalid line: expected {"command": string, "args": object})";
  Outcome invalid = cli("calls", R"({"command":"export_txt","args":[]})"
                                 "\n"
                                 R"({"command":"no_such_command","args":{}})"
                                 "\n"
                                 R"({"args":{}})"
                                 "\n\nnot json\n"  // a blank line starts nothing but counts
                                 R"({"command":"expand_image_paths","args":{"paths":[]}})"
                                 "\n");
  EXPECT_EQ(invalid.status, 2);
  EXPECT_EQ(invalid.out, failure_line(0, shape) +
                             failure_line(1, "unknown command `no_such_command`") +
                             failure_line(2, shape) +
                             failure_line(4, "invalid line: not a single well-formed JSON value") +
                             answer_line(5, Json::array()));
}

// Arguments nested 90,000 levels deep, in either mode, are refused as too deep like any other
// unreadable JSON; the process answers the lines after them.
TEST_F(Cli, RefusesDeeplyNestedArguments) {
  const std::string deep = std::string(90'000, '[') + std::string(90'000, ']');
  const std::string too_deep = "arrays and objects nest deeper than 128 levels";

  Outcome calls =
      cli("calls", R"({"command":"expand_image_paths","args":{"paths":)" + deep + "}}\n" +
                       R"({"command":"expand_image_paths","args":{"paths":[]}})"
                       "\n");
  EXPECT_EQ(calls.status, 2) << calls.err;
  EXPECT_EQ(calls.out,
            failure_line(0, "invalid line: " + too_deep) + answer_line(1, Json::array()));

  Outcome call = cli("call expand_image_paths -", R"({"paths":)" + deep + "}");
  EXPECT_EQ(call.status, 2);
  EXPECT_EQ(call.out, "");
  EXPECT_TRUE(
      call.err.starts_with("tolva-cli: the argument object is not valid JSON: " + too_deep + "\n"))
      << call.err.substr(0, 300);
}

// A name the program cannot use is shown on its error line: on a terminal with what would break
// the line or reach the terminal escaped, in a pipe or a file exactly as it was given.
TEST_F(Cli, UsageErrorsKeepControlCharactersOffTheTerminal) {
  const std::string words = "call " + shell_quote("no\nsuch\x1b[2J\\") + " '{}'";
  auto shown =
      testing_support::run_with_terminal(std::string(TOLVA_CLI) + " " + words, false, true);
  EXPECT_EQ(shown.status, 2);
  EXPECT_TRUE(shown.err.starts_with("tolva-cli: unknown command `no\\nsuch\\x1b[2J\\\\`\n" +
                                    std::string("usage: ")))
      << shown.err;

  Outcome piped = cli(words);
  EXPECT_EQ(piped.status, 2);
  EXPECT_TRUE(piped.err.starts_with("tolva-cli: unknown command `no\nsuch\x1b[2J\\`\n" +
                                    std::string("usage: ")))
      << piped.err;
}

// -h and --help before a "--" print the usage on standard output whatever else the line holds;
// --version prints the program's version. After "--" they are upload paths like any other word.
TEST_F(Cli, HelpAndVersionAnywhereOnTheLine) {
  struct Case {
    const char* words;
    int status;
    const char* out_starts;  // the start of standard output
    const char* err;         // all of standard error
  };
  const Case cases[] = {
      {"--help", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"-h", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"help", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"upload --help", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"upload --format nope -h", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"upload --api-key k --help --bogus", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"--config x.json call --help", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"calls -h", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"no-such-subcommand --help", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"--version --help", 0, "usage: tolva-cli [--config FILE] call", ""},
      {"--version", 0, "tolva-cli 0.1.3\n", ""},
      {"upload --version a.png", 0, "tolva-cli 0.1.3\n", ""},
      {"upload -- --help", 1, "", "--help: No such file or directory\n"},
      {"upload -- -h --version", 1, "",
       "-h: No such file or directory\n--version: No such file or directory\n"},
      {"--bogus", 2, "", "tolva-cli: unknown subcommand: --bogus\nusage: tolva-cli"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Outcome r = cli(c.words);
    EXPECT_EQ(r.status, c.status);
    EXPECT_TRUE(r.out.starts_with(c.out_starts)) << r.out;
    if (c.status == 2)
      EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
    else
      EXPECT_EQ(r.err, c.err);
  }
  // The usage names every subcommand and says where an account key may come from.
  std::string usage = cli("--help").out;
  for (const char* part :
       {"\n       tolva-cli [--config FILE] calls\n", "\n       tolva-cli upload ",
        "--api-key-file FILE", "TOLVA_API_KEY", "process list"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
}

}  // namespace
}  // namespace tolva
