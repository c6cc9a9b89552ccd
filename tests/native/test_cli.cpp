// tolva-cli call and calls: answers, failures and exit statuses, as the page's calls would run.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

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
std::string failure_line(int index, const std::string& error, const std::string& code) {
  return to_json_text(Json{{"index", index}, {"ok", false}, {"error", error}, {"errorCode", code}}) +
         "\n";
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
                failure_line(1, "Failed to save TXT: No such file or directory (os error 2)",
                             "export.failed") +
                failure_line(2,
                             "invalid args `paths` for command `expand_image_paths`: command "
                             "expand_image_paths missing required key paths",
                             "args.invalid"));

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
  EXPECT_EQ(invalid.out,
            failure_line(0, shape, "args.invalid") +
                failure_line(1, "unknown command `no_such_command`", "command.unknown") +
                failure_line(2, shape, "args.invalid") +
                failure_line(4, "invalid line: not a single well-formed JSON value",
                             "args.invalid") +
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
            failure_line(0, "invalid line: " + too_deep, "args.invalid") + answer_line(1, Json::array()));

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
  EXPECT_EQ(shown.err,
            "tolva-cli: unknown command `no\\nsuch\\x1b[2J\\\\`\n"
            "Try 'tolva-cli call --help' for more information.\n");

  Outcome piped = cli(words);
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.err,
            "tolva-cli: unknown command `no\nsuch\x1b[2J\\`\n"
            "Try 'tolva-cli call --help' for more information.\n");
}

// -h and --help before a "--" print the help of the command named (else the program's) on
// standard output whatever else the line holds; -V and --version print the program's version.
// After "--" they are upload paths like any other word.
TEST_F(Cli, HelpAndVersionAnywhereOnTheLine) {
  struct Case {
    const char* words;
    int status;
    const char* out_starts;  // the start of standard output
    const char* err;         // all of standard error
  };
  const char* program = "usage: tolva-cli [--config FILE] call COMMAND [JSON|-]\n";
  const char* upload = "usage: tolva-cli upload [OPTIONS] [--] PATH|ADDRESS...\n";
  const Case cases[] = {
      {"--help", 0, program, ""},
      {"-h", 0, program, ""},
      {"help", 0, program, ""},
      {"help upload", 0, upload, ""},
      {"upload --help", 0, upload, ""},
      {"upload --format nope -h", 0, upload, ""},
      {"upload --api-key k --help --bogus", 0, upload, ""},
      {"--config x.json upload --help", 0, upload, ""},
      {"--config=x.json upload -h", 0, upload, ""},
      {"--config x.json call --help", 0, "usage: tolva-cli [--config FILE] call COMMAND", ""},
      {"calls -h", 0, "usage: tolva-cli [--config FILE] calls\n", ""},
      {"history list --help", 0, "usage: tolva-cli history [--json]", ""},
      {"no-such-subcommand --help", 0, program, ""},
      {"--version --help", 0, program, ""},
      {"--version", 0, "tolva-cli 0.1.3\n", ""},
      {"-V", 0, "tolva-cli 0.1.3\n", ""},
      {"upload --version a.png", 0, "tolva-cli 0.1.3\n", ""},
      {"upload -V a.png", 0, "tolva-cli 0.1.3\n", ""},
      {"upload -- --help", 1, "", "--help: No such file or directory\n"},
      {"upload -- -h --version", 1, "",
       "-h: No such file or directory\n--version: No such file or directory\n"},
      {"--bogus", 2, "", "tolva-cli: unknown option: --bogus\n"},
      {"help bogus", 2, "", "tolva-cli: unknown subcommand: bogus\n"},
      {"--config", 2, "", "tolva-cli: --config needs a value\n"},
      {"--config x.json", 2, "", "tolva-cli: no subcommand given\n"},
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
  // The program's help names every command; upload's says where an account key may come from.
  std::string usage = cli("--help").out;
  for (const char* part :
       {"\n       tolva-cli [--config FILE] calls\n", "\n       tolva-cli upload ",
        "\n       tolva-cli history ", "\n  upload  ", "tolva-cli COMMAND --help"})
    EXPECT_NE(usage.find(part), std::string::npos) << part;
  std::string upload_help = cli("upload --help").out;
  for (const char* part : {"--api-key-file FILE", "TOLVA_API_KEY", "process list"})
    EXPECT_NE(upload_help.find(part), std::string::npos) << part;
}

// The lines of `help` under "Options:", up to the blank line after them.
std::vector<std::string> option_lines(const std::string& help) {
  std::vector<std::string> lines;
  auto at = help.find("\nOptions:\n");
  if (at == std::string::npos) return lines;
  at += 10;
  while (at < help.size() && help[at] != '\n') {
    auto end = help.find('\n', at);
    lines.push_back(help.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

// Each command's help: its own usage, then one described line per option (a flag or an option
// with its value's name, two spaces at least, then words), the options it takes among them.
TEST_F(Cli, HelpPerCommand) {
  struct Case {
    const char* command;
    const char* usage;                 // the first line
    std::vector<const char*> options;  // among the option lines, each at a line's start
  };
  const Case cases[] = {
      {"upload",
       "usage: tolva-cli upload [OPTIONS] [--] PATH|ADDRESS...",
       {"      --json ", "      --files-from FILE ", "  -0, --null ", "  -q, --quiet ",
        "      --no-progress ", "      --expiry DURATION ", "      --format FORMAT ",
        "      --api-key-file FILE ", "  -h, --help "}},
      {"history",
       "usage: tolva-cli history [--json] [--format F] [--size S] list | search TEXT",
       {"      --json ", "      --format FORMAT ", "      --size SIZE ", "  -h, --help "}},
      {"call",
       "usage: tolva-cli [--config FILE] call COMMAND [JSON|-]",
       {"      --config FILE ", "  -h, --help "}},
      {"calls", "usage: tolva-cli [--config FILE] calls", {"      --config FILE ", "  -h, --help "}},
  };
  const std::regex described(R"(  (-[a-zA-Z0-9], |    )--[a-z][a-z-]*( [A-Z][A-Z.|]*)?  +[A-Z].*)");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Outcome r = cli(std::string(c.command) + " --help");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(std::string(c.usage) + "\n")) << r.out;
    std::vector<std::string> lines = option_lines(r.out);
    EXPECT_GE(lines.size(), c.options.size());
    for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, described)) << line;
    for (const char* option : c.options) {
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&](const std::string& l) { return l.starts_with(option); }))
          << option;
    }
    EXPECT_EQ(cli("help " + std::string(c.command)).out, r.out);
  }
}

// A mistyped option, command or action is refused with exit status 2 and two lines: the nearest
// name, then where the help is; never the whole usage, and never what followed "=".
TEST_F(Cli, TyposNameTheNearestWord) {
  struct Case {
    const char* words;
    const char* first;  // the first line of standard error
    const char* help;   // the command whose help the second line points to ("": the program's)
  };
  const Case cases[] = {
      {"upload --expirey P1D a.png", "tolva-cli upload: unknown option: --expirey (did you mean --expiry?)", "upload "},
      {"upload --apikey=s3cret a.png", "tolva-cli upload: unknown option: --apikey (did you mean --api-key?)", "upload "},
      {"upload --nsfv a.png", "tolva-cli upload: unknown option: --nsfv (did you mean --nsfw?)", "upload "},
      {"upload --files-frm l.txt", "tolva-cli upload: unknown option: --files-frm (did you mean --files-from?)", "upload "},
      {"upload --quite a.png", "tolva-cli upload: unknown option: --quite (did you mean --quiet?)", "upload "},
      {"upload --desc x a.png", "tolva-cli upload: unknown option: --desc (did you mean --description?)", "upload "},
      {"upload --bogus a.png", "tolva-cli upload: unknown option: --bogus (a PATH that starts with - goes after --)", "upload "},
      {"history --jsno list", "tolva-cli history: unknown option: --jsno (did you mean --json?)", "history "},
      {"history lsit", "tolva-cli history: unknown action: lsit (did you mean list?)", "history "},
      {"--verison", "tolva-cli: unknown option: --verison (did you mean --version?)", ""},
      {"--confg x.json upload a.png", "tolva-cli: unknown option: --confg (did you mean --config?)", ""},
      {"uplaod a.png", "tolva-cli: unknown subcommand: uplaod (did you mean upload?)", ""},
      {"call --confg x expand_image_paths", "tolva-cli: unknown option: --confg (did you mean --config?)", "call "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    Outcome r = cli(c.words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string(c.first) + "\nTry 'tolva-cli " + c.help +
                         "--help' for more information.\n");
  }
}

// A write that fails on standard output (a full device) ends the command with status 1 and says
// so on standard error; the same command into /dev/null succeeds.
TEST_F(Cli, WriteErrorsFailTheCommand) {
  // One record in a history of its own, for history list to print: a guest upload that fails.
  const std::string data = "XDG_DATA_HOME=" + shell_quote(dir_ / "data") + " ";
  const std::string image = dir_.file("a.png", "a");
  auto run = [&](const std::string& words, const std::string& out) {
    std::string err = dir_ / "stderr.txt";
    auto r = run_shell(data + TOLVA_CLI + " " + words + " >" + out + " 2>" + shell_quote(err) +
                       " </dev/null");
    return Outcome{r.status, "", read_bytes(err)};
  };
  Outcome recorded = run("--config " + shell_quote(dir_ / "none.json") + " upload --guest " +
                             shell_quote(image),
                         "/dev/null");
  ASSERT_EQ(recorded.status, 1) << recorded.err;
  const char* commands[] = {
      "--version",
      "-V",
      "--help",
      "upload --help",
      "history list",
      "history --json search a.png",
      "call expand_image_paths '{\"paths\":[]}'",
  };
  for (const char* words : commands) {
    SCOPED_TRACE(words);
    Outcome fine = run(words, "/dev/null");
    EXPECT_EQ(fine.status, 0) << fine.err;
    EXPECT_EQ(fine.err, "");
    Outcome full = run(words, "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_TRUE(full.err.starts_with("tolva-cli: cannot write to standard output")) << full.err;
  }
  // A command that fails already keeps its status; the lost output is still reported.
  Outcome usage = run("upload --json " + shell_quote(dir_ / "gone.png"), "/dev/full");
  EXPECT_EQ(usage.status, 1);
  EXPECT_TRUE(usage.err.starts_with("tolva-cli: cannot write to standard output")) << usage.err;
}

// The candidates a shell offers, one a line, sorted; a fish candidate without its description.
std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line = line.substr(0, line.find('\t'));
    if (!line.empty()) lines.push_back(line);
    at = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Each shell loads the built script by its own look-up (bash-completion's loader, zsh's fpath and
// compinit, fish's vendor folders; build/share is laid out as the installation's share folder)
// and completes commands, options, option values and file names.
TEST_F(Cli, ShellCompletionsFromTheOptionTables) {
  const std::string share = TOLVA_BUILD_SHARE;
  const std::string bin = std::string(TOLVA_CLI).substr(0, std::string(TOLVA_CLI).rfind('/'));
  dir_.file("pics/list.txt");
  dir_.file("pics/lisp.png");
  const std::string in_dir = "cd " + shell_quote(dir_.str()) + " && ";

  // bash: the loader finds the script, which registers its function; the words are split as
  // bash splits them (COMP_WORDBREAKS holds "=").
  auto bash = [&](const std::vector<std::string>& words) {
    std::string list;
    for (const auto& w : words) list += " " + shell_quote(w);
    std::string script =
        "source /usr/share/bash-completion/bash_completion\n"
        "_completion_loader tolva-cli\n"
        "complete -p tolva-cli >&2\n"
        "COMP_WORDS=(tolva-cli" + list + ")\n"
        "COMP_CWORD=" + std::to_string(words.size()) + "\n"
        "\"$(complete -p tolva-cli | sed -E 's/.*-F ([^ ]+) .*/\\1/')\"\n"
        "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::string file = dir_.file("complete.bash", script), err = dir_ / "bash.err";
    auto r = run_shell(in_dir + "BASH_COMPLETION_USER_DIR=" + shell_quote(share + "/bash-completion") +
                       " bash --norc --noprofile " + shell_quote(file) + " 2>" + shell_quote(err));
    EXPECT_EQ(read_bytes(err), "complete -F _tolva_cli tolva-cli\n");
    return sorted_lines(r.out);
  };
  // zsh: compinit reads the #compdef line from the vendor folder on fpath; the completion
  // system's builtins are stood in for by functions that print what they are given and match
  // it against PREFIX as they would.
  auto zsh = [&](const std::vector<std::string>& words) {
    std::string list;
    for (const auto& w : words) list += " " + shell_quote(w);
    std::string script =
        "fpath=(" + shell_quote(share + "/zsh/vendor-completions") + " $fpath)\n"
        "autoload -Uz compinit && compinit -u -D\n"
        "print -r -- ${_comps[tolva-cli]} >&2\n"
        "compadd() { while [[ $1 != -- ]]; do shift; done; shift\n"
        "  local w; for w; do [[ $w == ${PREFIX}* ]] && print -r -- $w; done }\n"
        "_describe() { local s; for s in ${(P)2}; do\n"
        "  [[ ${s%%:*} == ${PREFIX}* ]] && print -r -- ${s%%:*}; done }\n"
        "_files() { print -r -- '<files>' }\n"
        "compset() { [[ $1 == -P ]] && PREFIX=${PREFIX#*=} }\n"
        "words=(tolva-cli" + list + ")\n"
        "CURRENT=" + std::to_string(words.size() + 1) + "\n"
        "PREFIX=${words[CURRENT]}\n"
        "${_comps[tolva-cli]}\n";
    std::string file = dir_.file("complete.zsh", script), err = dir_ / "zsh.err";
    auto r = run_shell(in_dir + "zsh -f " + shell_quote(file) + " 2>" + shell_quote(err));
    EXPECT_EQ(read_bytes(err), "_tolva-cli\n");
    return sorted_lines(r.out);
  };
  // fish: complete -C autoloads the script for a command on PATH from the vendor folders under
  // XDG_DATA_DIRS.
  auto fish = [&](const std::vector<std::string>& words) {
    std::string line = "tolva-cli";
    for (const auto& w : words) line += " " + w;
    auto r = run_shell(in_dir + "PATH=" + shell_quote(bin) + ":$PATH XDG_DATA_DIRS=" +
                       shell_quote(share) + ":/usr/share HOME=" + shell_quote(dir_.str()) +
                       " XDG_CONFIG_HOME=" + shell_quote(dir_ / "config") + " fish -c " +
                       shell_quote("complete -C " + shell_quote(line)) + " 2>&1");
    return sorted_lines(r.out);
  };
  const std::string files = "pics/lisp.png\npics/list.txt\n";
  struct Case {
    const char* shell;
    std::vector<std::string> words;  // after the program's name; the last is being completed
    std::string candidates;
  };
  const Case cases[] = {
      {"bash", {"up"}, "upload\n"},
      {"bash", {"upload", "--format", "m"}, "markdown\n"},
      {"bash", {"upload", "--size", "=", "t"}, "thumb\n"},
      {"bash", {"upload", "--api-key", "k", "--expiry", "P1"}, "P1D\nP1M\nP1W\nP1Y\n"},
      {"bash", {"history", "--format", "html", ""}, "clear\nexport\nlist\nsearch\n"},
      {"bash", {"upload", "--no-pr"}, "--no-progress\n"},
      {"bash", {"upload", "--files-from", "pics/li"}, files},
      {"bash", {"--config", "x.json", "upload", "pics/li"}, files},
      {"bash", {"history", "export", "pics/li"}, files},
      {"zsh", {"up"}, "upload\n"},
      {"zsh", {"upload", "--format", "m"}, "markdown\n"},
      {"zsh", {"upload", "--size=t"}, "thumb\n"},
      {"zsh", {"upload", "--expiry", "P1"}, "P1D\nP1M\nP1W\nP1Y\n"},
      {"zsh", {"history", ""}, "clear\nexport\nlist\nsearch\n"},
      {"zsh", {"upload", "--no-pr"}, "--no-progress\n"},
      {"zsh", {"upload", "--files-from", "pics/li"}, "<files>\n"},
      {"zsh", {"history", "search", ""}, ""},
      {"fish", {"up"}, "upload\n"},
      {"fish", {"upload", "--format", "m"}, "markdown\n"},
      {"fish", {"upload", "--size=t"}, "--size=thumb\n"},
      {"fish", {"upload", "--expiry", "P1"}, "P1D\nP1M\nP1W\nP1Y\n"},
      {"fish", {"history", ""}, "clear\nexport\nlist\nsearch\n"},
      {"fish", {"upload", "--no-pr"}, "--no-progress\n"},
      {"fish", {"upload", "--files-from", "pics/li"}, files},
      {"fish", {"history", "export", "pics/li"}, files},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += " " + w;
    SCOPED_TRACE(std::string(c.shell) + ":" + line);
    const std::string shell = c.shell;
    std::string got = shell == "bash" ? bash(c.words) : shell == "zsh" ? zsh(c.words) : fish(c.words);
    EXPECT_EQ(got, c.candidates);
  }
}

}  // namespace
}  // namespace tolva
