// tolva-cli: the native commands from a terminal, through the same command table as the page.
//
//   tolva-cli [--config FILE] call COMMAND [JSON|-]
//   tolva-cli [--config FILE] calls            (JSON lines {"command":C,"args":{...}} on stdin)
//   tolva-cli [--config FILE] upload [OPTIONS] PATH...   (see upload.h)
//   tolva-cli history ...                                (see history.h)
//   tolva-cli --help | --version
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "completions.h"
#include "console.h"
#include "core/commands.h"
#include "core/commands/native_commands.h"
#include "core/history/history.h"
#include "core/json.h"
#include "core/commands/native_commands.h"
#include "core/upload/engine.h"
#include "history.h"
#include "main_loop.h"
#include "option_table.h"
#include "terminal_text.h"
#include "upload.h"
#ifdef TOLVA_HAVE_KEY_STORE
#include "core/commands/key_commands.h"
#include "platform/key_store.h"
#endif
#ifdef TOLVA_HAVE_DESKTOP_PROXY
#include "platform/linux/desktop_proxy.h"
#endif
#ifdef TOLVA_HAVE_HISTORY_FOLDER
#include "platform/linux/xdg_dirs.h"
#endif

namespace tolva::cli {
namespace {

const CommandSpec& call_command() {
  static const CommandSpec spec{
      "call",
      {"[--config FILE] call COMMAND [JSON|-]"},
      "Runs one native command with a JSON argument object; prints the answer as JSON.",
      {
          {"--config", 0, "FILE", "Read the installation settings from FILE", Offer::files},
          {"--help", 'h', "", "Show this help and exit"},
      },
      {},
      {},
      Offer::nothing,
      "",
      "JSON is the argument object; - or none reads it from standard input. The commands are\n"
      "those of the page's host (docs/host-api.md), answered by the same command table.\n"
      "\n"
      "Exit status: 0 with the answer on standard output, 1 when the call failed (its text on\n"
      "standard error), 2 on a usage error or an unknown command.\n"};
  return spec;
}

const CommandSpec& calls_command() {
  static const CommandSpec spec{
      "calls",
      {"[--config FILE] calls"},
      "Runs the calls of standard input's JSON lines as they come; prints the answers.",
      {
          {"--config", 0, "FILE", "Read the installation settings from FILE", Offer::files},
          {"--help", 'h', "", "Show this help and exit"},
      },
      {},
      {},
      Offer::nothing,
      "",
      "Each line is {\"command\":C,\"args\":{...}}; each call starts as soon as its line is read.\n"
      "As calls finish, {\"index\":I,\"ok\":true,\"value\":V} or {\"index\":I,\"ok\":false,\n"
      "\"error\":\"...\",\"errorCode\":\"...\"} is printed (with \"errorParams\" when the failure\n"
      "has any), I being the input line number from 0. The events of\n"
      "upload_image calls that carry a requestId come as lines of their own between the answers.\n"
      "\n"
      "Exit status: 0 when every line was a valid call, 2 when any was not.\n"};
  return spec;
}

// The commands, in the order the program's help lists them.
const std::vector<const CommandSpec*>& commands() {
  static const std::vector<const CommandSpec*> all = {&call_command(), &calls_command(),
                                                      &upload_command(), &history_command()};
  return all;
}

// The program's own options, which go before the command.
const CommandSpec& program_command() {
  static const CommandSpec spec = [] {
    CommandSpec s{
        "tolva-cli",
        {},
        "Tolva Uploader's native commands from a terminal, through the window's command table.",
        {
            {"--config", 0, "FILE", "Read the installation settings from FILE", Offer::files},
            {"--help", 'h', "", "Show this help, or a COMMAND's with COMMAND --help, and exit"},
            {"--version", 'V', "", "Show the version and exit"},
        },
        {},
        {},
        Offer::nothing,
        "",
        ""};
    std::string list = "Commands:\n";
    for (const CommandSpec* command : commands()) {
      for (std::string_view line : command->synopsis) s.synopsis.push_back(line);
      list += "  " + std::string(command->name) + std::string(10 - command->name.size(), ' ') +
              std::string(command->summary) + "\n";
    }
    s.synopsis.push_back("--help | --version");
    static const std::string notes =
        list + "\nRun 'tolva-cli COMMAND --help' for a command's options.\n";
    s.notes = notes;
    return s;
  }();
  return spec;
}

const CommandSpec* command_named(std::string_view name) {
  for (const CommandSpec* command : commands())
    if (command->name == name) return command;
  return nullptr;
}

// The program's, call's and calls' usage errors: the problem, then where the usage is.
int usage_error(const CommandSpec& command, const std::string& message) {
  std::cerr << "tolva-cli: " << err_text(message) << "\n" << help_pointer(command) << "\n";
  return 2;
}

// The history the window keeps too; a build that knows no folder for it keeps none.
std::unique_ptr<HistoryStore> open_history() {
#ifdef TOLVA_HAVE_HISTORY_FOLDER
  return HistoryStore::open(platform::history_database_path());
#else
  return HistoryStore::off("Upload history is not available in this build");
#endif
}

// Destroyed in the reverse order: the table; the engine, which ends the uploads still under way
// and runs the pools until idle; the pools; the loop, whose tasks left unrun are dropped; the
// history, whose store commits what it was handed before its thread ends.
struct Front {
  History history{open_history(), FrontEnd::cli};  // outlives the pools that write to it
  MainLoop loop;
  Runtime runtime{[this](Task t) { loop.post(std::move(t)); }};
  UploadEngine engine{runtime};
  Services services{runtime, engine, std::nullopt};
  CommandTable table{runtime};
};

// Standard input in large blocks: a character-wise stream iterator over std::cin is many times
// slower on the megabytes of a large export's arguments.
std::string read_all_stdin() {
  std::string text;
  std::vector<char> block(1 << 16);
  std::size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), stdin)) > 0) text.append(block.data(), n);
  return text;
}

int run_call(Front& front, const std::string& command, std::optional<std::string> json_arg) {
  std::string text;
  if (!json_arg || *json_arg == "-") {
    text = read_all_stdin();
  } else {
    text = *json_arg;
  }
  auto args = parse_json_strict(text);
  std::string().swap(text);  // the parsed value is all that is needed from here on
  if (!args)
    return usage_error(call_command(), "the argument object is not valid JSON: " + args.error());
  if (!args->is_object()) return usage_error(call_command(), "the arguments must be a JSON object");
  if (!front.table.contains(command))
    return usage_error(call_command(), unknown_command_text(command));

  std::optional<Result<Json>> outcome;
  front.table.dispatch(command, std::move(args).value(),
                       [&outcome](Result<Json> r) { outcome.emplace(std::move(r)); });
  front.loop.run_until([&] { return outcome.has_value(); });
  if (!outcome->ok()) {
    std::cerr << err_text(outcome->error()) << "\n";
    return 1;
  }
  std::cout << to_json_text(outcome->value()) << "\n";
  return 0;
}

Json failure_line(std::size_t index, const Error& error) {
  Json line = Json::object();
  line["index"] = index;
  line["ok"] = false;
  line["error"] = error.message;
  put_error_code(line, error);
  return line;
}

int run_calls(Front& front) {
  std::size_t started = 0, finished = 0;
  bool input_done = false, all_valid = true;
  auto emit = [&finished](const Json& line) {
    std::cout << to_json_text(line) << "\n" << std::flush;
    ++finished;
  };
  // The events of uploads that carry a requestId, as lines of their own between the answers.
  front.services.upload_events = [](const UploadEvent& event) {
    Json line = Json::object();
    line["event"] = event.name;
    for (const auto& [key, value] : event.payload.items()) line[key] = value;
    std::cout << to_json_text(line) << "\n" << std::flush;
  };

  // Lines are read on their own thread and handed to the main loop one by one, so each call starts
  // as soon as its line arrives while earlier calls are still running.
  std::thread reader([&] {
    std::string line;
    // Indexes are line numbers from 0; a blank line starts no call but still counts.
    for (std::size_t index = 0; std::getline(std::cin, line); ++index) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      front.loop.post([&, line, index] {
        ++started;
        auto parsed = parse_json_strict(line);
        std::string problem;
        if (!parsed) {
          problem = "invalid line: " + parsed.error();
        } else if (!parsed->is_object() || !parsed->contains("command") ||
                   !(*parsed)["command"].is_string() ||
                   (parsed->contains("args") && !(*parsed)["args"].is_object())) {
          problem = "invalid line: expected {\"command\": string, \"args\": object}";
        }
        if (!problem.empty()) {
          all_valid = false;
          return emit(failure_line(index, fail(ErrorCode::args_invalid, problem)));
        }
        std::string command = (*parsed)["command"].get<std::string>();
        Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
        bool known = front.table.dispatch(command, std::move(args), [&, index](Result<Json> r) {
          if (!r) return emit(failure_line(index, r.failure()));
          Json out = Json::object();
          out["index"] = index;
          out["ok"] = true;
          out["value"] = std::move(r).value();
          emit(out);
        });
        if (!known) {
          all_valid = false;
          emit(failure_line(index, fail(ErrorCode::command_unknown, unknown_command_text(command))));
        }
      });
    }
    front.loop.post([&] { input_done = true; });
  });
  front.loop.run_until([&] { return input_done && finished == started; });
  reader.join();
  return all_valid ? 0 : 2;
}

// Standard output and error as the command left them. A write that failed on either (a full
// disk, /dev/full, a closed descriptor) turns a successful status into 1, with a message on
// standard error while that still works; a failing status is kept.
int checked_exit(int status) {
  errno = 0;
  std::cout.flush();
  int out_error = errno;
  bool out_failed = !std::cout.good();
  if (std::fflush(stdout) != 0) {
    out_failed = true;
    if (!out_error) out_error = errno;
  }
  out_failed = out_failed || std::ferror(stdout);
  if (out_failed) {
    std::cerr << "tolva-cli: cannot write to standard output";
    if (out_error) std::cerr << ": " << std::strerror(out_error);
    std::cerr << "\n" << std::flush;
  }
  const bool err_failed = !std::cerr.good() || std::fflush(stderr) != 0 || std::ferror(stderr);
  return status == 0 && (out_failed || err_failed) ? 1 : status;
}

int run(const std::vector<std::string>& args) {
  // Hidden: the shell completions, made from the same tables at build time.
  if (!args.empty() && args[0] == "--completions") {
    auto script =
        args.size() == 2 ? completion_script(args[1], program_command(), commands()) : std::nullopt;
    if (!script) return usage_error(program_command(), "--completions takes bash, zsh or fish");
    std::cout << *script;
    return 0;
  }
  // The command named: the first word after the program's own options.
  auto end = std::find(args.begin(), args.end(), "--");
  std::size_t i = 0;
  while (i < args.size() && args.begin() + static_cast<long>(i) < end) {
    if (args[i] == "--config")
      i = std::min(i + 2, args.size());  // its value, when there is one
    else if (args[i].starts_with("--config="))
      i += 1;
    else
      break;
  }
  const CommandSpec* named = i < args.size() ? command_named(args[i]) : nullptr;
  // -h or --help anywhere before a "--" wins over everything else on the line (the named
  // command's help, else the program's), then -V or --version.
  auto any_of = [&](std::string_view a, std::string_view b) {
    return std::find_if(args.begin(), end,
                        [&](const std::string& w) { return w == a || w == b; }) != end;
  };
  if (any_of("-h", "--help")) {
    std::cout << help_text(named ? *named : program_command());
    return 0;
  }
  if (any_of("-V", "--version")) {
    std::cout << "tolva-cli " << TOLVA_VERSION << "\n";
    return 0;
  }
  if (i < args.size() && args[i] == "help") {  // help [COMMAND]
    const CommandSpec* about = i + 1 < args.size() ? command_named(args[i + 1]) : nullptr;
    if (i + 1 < args.size() && !about)
      return usage_error(program_command(), "unknown subcommand: " + args[i + 1]);
    std::cout << help_text(about ? *about : program_command());
    return 0;
  }
#ifdef TOLVA_HAVE_KEY_STORE
  // Made before the front so that it outlives the pools that call it.
  auto key_store = make_platform_key_store();
#endif
#ifdef TOLVA_HAVE_DESKTOP_PROXY
  auto desktop_proxy = make_platform_proxy_source();  // likewise
#endif
  Front front;
  front.services.history = &front.history;
#ifdef TOLVA_HAVE_DESKTOP_PROXY
  front.services.desktop_proxy = desktop_proxy.get();
#endif
  // The program's options, up to the command.
  std::vector<std::string> before(args.begin(), args.begin() + static_cast<long>(i));
  if (i < args.size() && args[i].starts_with("-") && args[i] != "-") before.push_back(args[i]);
  auto given = read_words(program_command(), before);
  if (!given) return usage_error(program_command(), given.error());
  for (const Given& item : *given)
    if (item.option && item.option->name == "--config") front.services.settings_file = item.value;
  install_native_commands(front.table, front.services);
#ifdef TOLVA_HAVE_KEY_STORE
  install_key_commands(front.table, *key_store);
#endif
  if (i >= args.size()) return usage_error(program_command(), "no subcommand given");
  const std::string sub = args[i++];
  const std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());
  // call's and calls' own words: --config, then the operands.
  auto operands_of = [&](const CommandSpec& command) -> std::optional<std::vector<std::string>> {
    auto words = read_words(command, rest);
    if (!words) {
      usage_error(command, words.error());
      return std::nullopt;
    }
    std::vector<std::string> operands;
    for (Given& item : *words) {
      if (!item.option)
        operands.push_back(std::move(item.value));
      else if (item.option->name == "--config")
        front.services.settings_file = item.value;
    }
    return operands;
  };
  if (sub == "call") {
    auto operands = operands_of(call_command());
    if (!operands) return 2;
    if (operands->empty()) return usage_error(call_command(), "call needs a command name");
    if (operands->size() > 2)
      return usage_error(call_command(), "unexpected argument: " + (*operands)[2]);
    std::optional<std::string> json;
    if (operands->size() == 2) json = (*operands)[1];
    return run_call(front, (*operands)[0], json);
  }
  if (sub == "calls") {
    auto operands = operands_of(calls_command());
    if (!operands) return 2;
    if (!operands->empty())
      return usage_error(calls_command(), "unexpected argument: " + operands->front());
    return run_calls(front);
  }
  if (sub == "upload") return run_upload(front.table, front.loop, front.services, rest);
  if (sub == "history") return run_history(front.table, front.loop, rest);
  std::vector<std::string_view> names;
  for (const CommandSpec* command : commands()) names.push_back(command->name);
  auto closest = nearest(sub, names);  // not "near": a macro of the Windows headers
  return usage_error(
      program_command(),
      "unknown subcommand: " + sub +
          (closest ? " (did you mean " + std::string(*closest) + "?)" : std::string()));
}

}  // namespace

int main(int argc, char** argv) {
  prepare_console();
  return checked_exit(run(command_line_words(argc, argv)));
}

}  // namespace tolva::cli

int main(int argc, char** argv) {
  return tolva::cli::main(argc, argv);
}
