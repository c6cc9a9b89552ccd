#include "history.h"

#include <cctype>
#include <functional>
#include <iostream>
#include <optional>

#include "core/json.h"
#include "core/upload/result_format.h"
#include "option_words.h"
#include "terminal_text.h"
#include "upload.h"

namespace tolva::cli {

const char* const kHistoryUsage =
    "       tolva-cli history [--json] [--format F] [--size S] list | search TEXT\n"
    "       tolva-cli history [--format F] [--size S] export FILE.txt|FILE.xlsx\n"
    "       tolva-cli history [--json] clear\n";

namespace {

// The history's line for a success whose answer holds no http or https address for the chosen
// format and size.
constexpr const char* kNoWebAddress = "no http or https address for this format and size";

int usage_error(const std::string& message) {
  std::cerr << "tolva-cli history: " << err_text(message) << "\nusage:\n" << kHistoryUsage;
  return 2;
}

struct Options {
  bool json = false;
  OutputFormat format = OutputFormat::viewer;
  ImageSize size = ImageSize::full;
  std::vector<std::string> words;  // the action and its operand
};

std::optional<std::string> parse_options(const std::vector<std::string>& args, Options& options) {
  OptionWords words(args);
  while (words.next()) {
    const std::string& name = words.name();
    if (name == "--json") {
      if (words.has_inline_value()) return "--json takes no value";
      options.json = true;
      continue;
    }
    if (name != "--format" && name != "--size")
      return "unknown option: " + name + " (a TEXT or FILE that starts with - goes after --)";
    std::string value;
    if (auto problem = words.value(value)) return problem;
    if (name == "--format") {
      auto f = output_format_named(value);
      if (!f) return "unknown format: " + value;
      options.format = *f;
    } else {
      auto s = image_size_named(value);
      if (!s) return "unknown size: " + value;
      options.size = *s;
    }
  }
  options.words = std::move(words.operands);
  return std::nullopt;
}

// One call through the table, answered on the loop.
Result<Json> call(CommandTable& table, MainLoop& loop, const std::string& command, Json args) {
  std::optional<Result<Json>> outcome;
  table.dispatch(command, std::move(args), [&](Result<Json> r) { outcome.emplace(std::move(r)); });
  loop.run_until([&] { return outcome.has_value(); });
  return std::move(*outcome);
}

// Every record newest first, page by page, each handed to `each`; the failure of a page ends it.
Result<void> each_record(CommandTable& table, MainLoop& loop,
                         const std::optional<std::string>& text,
                         const std::function<void(const Json&)>& each) {
  Json cursor = nullptr;
  do {
    Json args = Json::object();
    args["cursor"] = cursor;
    args["limit"] = std::uint64_t{500};
    args["text"] = text ? Json(*text) : Json(nullptr);
    auto page = call(table, loop, "history_list", std::move(args));
    if (!page) return std::move(page).take_error();
    for (const Json& record : (*page)["records"]) each(record);
    cursor = (*page)["nextCursor"];
  } while (!cursor.is_null());
  return {};
}

std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// time, ok or failed, account, file path, then the result in the chosen form or the error; tabs
// between them.
std::string record_line(const Json& record, const Options& options) {
  FormattedTask task = task_of(record);
  std::string account = text_of(record, "accountName");
  if (account.empty()) account = text_of(record, "accountId");
  if (account.empty()) account = "-";
  std::string result =
      task.ok ? formatted_output(task, options.format, options.size) : text_of(record, "error");
  if (task.ok && result.empty()) result = std::string("(") + kNoWebAddress + ")";
  // Each field as standard output shows it (on a terminal a tab inside one is escaped; in a pipe
  // it is exact, and --json is the form for programs), tabs between them.
  return out_text(text_of(record, "time")) + "\t" + (task.ok ? "ok" : "failed") + "\t" +
         out_text(account) + "\t" + out_text(text_of(record, "filePath")) + "\t" + out_text(result);
}

int list(CommandTable& table, MainLoop& loop, const Options& options,
         const std::optional<std::string>& text) {
  auto done = each_record(table, loop, text, [&](const Json& record) {
    if (options.json)
      std::cout << to_json_text(record) << "\n";
    else
      std::cout << record_line(record, options) << "\n";
  });
  std::cout << std::flush;
  if (!done) {
    std::cerr << "tolva-cli history: " << err_text(done.error()) << "\n";
    return 1;
  }
  return 0;
}

// The successes, newest first, in the chosen form: one a line in a .txt file, or the vertical
// workbook layout in an .xlsx file.
int export_file(CommandTable& table, MainLoop& loop, const Options& options,
                const std::string& file) {
  auto ends_with = [&](const char* tail) {
    std::string lower = file;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with(tail);
  };
  const bool xlsx = ends_with(".xlsx");
  if (!xlsx && !ends_with(".txt"))
    return usage_error("export writes a .txt or .xlsx file: " + file);
  std::string lines;
  Json items = Json::array();
  auto done = each_record(table, loop, std::nullopt, [&](const Json& record) {
    FormattedTask task = task_of(record);
    if (!task.ok) return;
    std::string out = formatted_output(task, options.format, options.size);
    lines += out + "\n";
    items.push_back(Json{{"fileName", task.file_name}, {"url", std::move(out)}});
  });
  if (!done) {
    std::cerr << "tolva-cli history: " << err_text(done.error()) << "\n";
    return 1;
  }
  Json args = Json::object();
  args["path"] = file;
  if (xlsx) {
    args["mode"] = "vertical";
    args["perRow"] = std::uint64_t{1};
    args["items"] = std::move(items);
    args["labels"] = nullptr;
    args["isRtl"] = false;
  } else {
    args["content"] = std::move(lines);
  }
  auto written = call(table, loop, xlsx ? "export_xlsx" : "export_txt", std::move(args));
  if (!written) {
    std::cerr << "tolva-cli history: " << err_text(written.error()) << "\n";
    return 1;
  }
  return 0;
}

int clear(CommandTable& table, MainLoop& loop, const Options& options) {
  auto done = call(table, loop, "history_clear", Json::object());
  if (!done) {
    std::cerr << "tolva-cli history: " << err_text(done.error()) << "\n";
    return 1;
  }
  if (options.json)
    std::cout << to_json_text(*done) << "\n";
  else
    std::cout << (*done)["deleted"].get<std::uint64_t>() << " records deleted\n";
  return 0;
}

}  // namespace

int run_history(CommandTable& table, MainLoop& loop, const std::vector<std::string>& args) {
  Options options;
  if (auto problem = parse_options(args, options)) return usage_error(*problem);
  const auto& w = options.words;
  if (w.empty()) return usage_error("no action given: list, search, export or clear");
  const std::string& action = w[0];
  auto operands = [&](std::size_t n) { return w.size() == n + 1; };
  if (action == "list" && operands(0)) return list(table, loop, options, std::nullopt);
  if (action == "search" && operands(1)) return list(table, loop, options, w[1]);
  if (action == "export" && operands(1)) return export_file(table, loop, options, w[1]);
  if (action == "clear" && operands(0)) return clear(table, loop, options);
  if (action == "list" || action == "search" || action == "export" || action == "clear")
    return usage_error("wrong number of operands for " + action);
  return usage_error("unknown action: " + action);
}

}  // namespace tolva::cli
