// tolva-cli: the native commands from a terminal, through the same command table as the page.
//
//   tolva-cli [--config FILE] call COMMAND [JSON|-]
//   tolva-cli [--config FILE] calls            (JSON lines {"command":C,"args":{...}} on stdin)
//   tolva-cli [--config FILE] upload [OPTIONS] PATH...   (see upload.h)
//   tolva-cli history ...                                (see history.h)
//   tolva-cli --help | --version
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "console.h"
#include "core/commands.h"
#include "core/history/history.h"
#include "core/json.h"
#include "core/native_commands.h"
#include "history.h"
#include "main_loop.h"
#include "terminal_text.h"
#include "upload.h"
#ifdef TOLVA_HAVE_KEY_STORE
#include "core/key_commands.h"
#include "platform/key_store.h"
#endif
#ifdef TOLVA_HAVE_DESKTOP_PROXY
#include "platform/linux/desktop_proxy.h"
#include "platform/linux/xdg_dirs.h"
#endif

namespace tolva::cli {
namespace {

constexpr const char* kUsage =
    "usage: tolva-cli [--config FILE] call COMMAND [JSON|-]\n"
    "       tolva-cli [--config FILE] calls\n";
constexpr const char* kHelpTail =
    "       tolva-cli --help | --version\n"
    "\n"
    "An account upload without --api-key or --api-key-file takes its key from TOLVA_API_KEY.\n"
    "Uploads follow the proxy variables (https_proxy, http_proxy, all_proxy, no_proxy) when one\n"
    "is set, otherwise the desktop's proxy settings.\n"
    "--api-key shows the key to every local user in the process list.\n"
    "upload tries a file again (--retries N tries in all, default 3) only when the service never\n"
    "saw it or answered 429 or 503. Ctrl+C cancels the uploads, prints what had finished and\n"
    "exits with status 130.\n"
    "upload sends a PATH that starts with http:// or https:// as an address for the service to\n"
    "fetch. --expiry, --nsfw, --width, --title-from-name, --tags and --description set the\n"
    "service's upload options. GPS coordinates and place names are removed from each file's\n"
    "metadata before it is sent (the file itself is not changed) unless --keep-location is given.\n"
    "Uploads are recorded in the upload history (the window's too), which history lists,\n"
    "searches, exports and clears; upload --skip-uploaded gives a file's earlier success again\n"
    "instead of sending it when the same content went to the same host and account.\n";

int usage_error(const std::string& message) {
  std::cerr << "tolva-cli: " << err_text(message) << "\n" << kUsage;
  return 2;
}

// The history the window keeps too; a build without the desktop's folders keeps none.
std::unique_ptr<HistoryStore> open_history() {
#ifdef TOLVA_HAVE_DESKTOP_PROXY
  return HistoryStore::open(platform::history_database_path());
#else
  return HistoryStore::off("Upload history is not available in this build");
#endif
}

struct Front {
  History history{open_history(), FrontEnd::cli};  // outlives the pools that write to it
  MainLoop loop;
  Runtime runtime{[this](Task t) { loop.post(std::move(t)); }};
  Services services{runtime, std::nullopt};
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
  if (!args) return usage_error("the argument object is not valid JSON: " + args.error());
  if (!args->is_object()) return usage_error("the arguments must be a JSON object");
  if (!front.table.contains(command)) return usage_error(unknown_command_text(command));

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

Json failure_line(std::size_t index, const std::string& error) {
  Json line = Json::object();
  line["index"] = index;
  line["ok"] = false;
  line["error"] = error;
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
          return emit(failure_line(index, problem));
        }
        std::string command = (*parsed)["command"].get<std::string>();
        Json args = parsed->contains("args") ? (*parsed)["args"] : Json::object();
        bool known = front.table.dispatch(command, std::move(args), [&, index](Result<Json> r) {
          if (!r) return emit(failure_line(index, r.error()));
          Json out = Json::object();
          out["index"] = index;
          out["ok"] = true;
          out["value"] = std::move(r).value();
          emit(out);
        });
        if (!known) {
          all_valid = false;
          emit(failure_line(index, unknown_command_text(command)));
        }
      });
    }
    front.loop.post([&] { input_done = true; });
  });
  front.loop.run_until([&] { return input_done && finished == started; });
  reader.join();
  return all_valid ? 0 : 2;
}

}  // namespace

int main(int argc, char** argv) {
  prepare_console();
  std::vector<std::string> args = command_line_words(argc, argv);
  // -h or --help anywhere before a "--" wins over everything else on the line, then --version.
  auto end = std::find(args.begin(), args.end(), "--");
  if (std::find_if(args.begin(), end,
                   [](const std::string& w) { return w == "-h" || w == "--help"; }) != end) {
    std::cout << kUsage << kUploadUsage << kHistoryUsage << kHelpTail;
    return 0;
  }
  if (std::find(args.begin(), end, "--version") != end) {
    std::cout << "tolva-cli " << TOLVA_VERSION << "\n";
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
  std::size_t i = 0;
  if (i < args.size() && args[i] == "--config") {
    if (i + 1 >= args.size()) return usage_error("--config needs a file");
    front.services.settings_file = args[i + 1];
    i += 2;
  }
  install_native_commands(front.table, front.services);
#ifdef TOLVA_HAVE_KEY_STORE
  install_key_commands(front.table, *key_store);
#endif
  if (i >= args.size()) return usage_error("no subcommand given");
  const std::string sub = args[i++];
  if (sub == "call") {
    if (i >= args.size()) return usage_error("call needs a command name");
    std::string command = args[i++];
    std::optional<std::string> json;
    if (i < args.size()) json = args[i++];
    if (i < args.size()) return usage_error("unexpected argument: " + args[i]);
    return run_call(front, command, json);
  }
  if (sub == "calls") {
    if (i < args.size()) return usage_error("unexpected argument: " + args[i]);
    return run_calls(front);
  }
  if (sub == "upload") {
    return run_upload(front.table, front.loop, front.services,
                      std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()));
  }
  if (sub == "history")
    return run_history(front.table, front.loop,
                       std::vector<std::string>(args.begin() + static_cast<long>(i), args.end()));
  if (sub == "help") {
    std::cout << kUsage << kUploadUsage << kHistoryUsage << kHelpTail;
    return 0;
  }
  return usage_error("unknown subcommand: " + sub);
}

}  // namespace tolva::cli

int main(int argc, char** argv) {
  return tolva::cli::main(argc, argv);
}
