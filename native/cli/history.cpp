/*
 * Carries out the history command: it reads the words against the option table, picks list,
 * search, export or clear, and returns the exit status. The actions reach the records only through
 * the command table; call() sends a command and runs the main loop until the answer is there, so
 * the code reads as if it were synchronous. Listing, searching and exporting share each_record,
 * which fetches the history page by page. Results go to standard output or the export file,
 * messages to standard error.
 */
#include "history.h"

#include <cctype>
#include <functional>
#include <iostream>
#include <optional>

#include "core/json.h"
#include "core/upload/result_format.h"
#include "option_table.h"
#include "terminal_text.h"
#include "upload.h"

namespace tolva::cli {

// Built on the first call and kept for the life of the program, so references and pointers into it
// stay valid. Parsing, the usage hint and the guess at a mistyped action all read this table. A
// format or size added here must also be known to output_format_named or image_size_named, which
// decide what parse_options accepts.
const CommandSpec& history_command() {
  static const CommandSpec spec{
      "history",
      {"history [--json] [--format F] [--size S] list | search TEXT",
       "history [--format F] [--size S] export FILE.txt|FILE.xlsx", "history [--json] clear"},
      "Lists, searches, exports or clears the upload history (the window's too).",
      {
          {"--json", 0, "", "Print each record (list, search) or the answer (clear) as JSON"},
          {"--format", 0, "FORMAT", "Each link as viewer (default), direct, bbcode, markdown, html",
           Offer::words, {"viewer", "direct", "bbcode", "markdown", "html"}},
          {"--size", 0, "SIZE", "The image size linked: full (default), medium or thumb",
           Offer::words, {"full", "medium", "thumb"}},
          {"--help", 'h', "", "Show this help and exit"},
      },
      {"list", "search", "export", "clear"},
      {"export"},
      Offer::nothing,
      "a TEXT or FILE that starts with - goes after --",
      "list        every record, newest first: time, ok or failed, account, path, then the\n"
      "            link in the chosen form or the error, tab-separated\n"
      "search TEXT the records whose file name or addresses hold TEXT, in any case\n"
      "export FILE the successes' links, one a line in a .txt file or the vertical layout of\n"
      "            an .xlsx file, by the file's name\n"
      "clear       deletes every record\n"
      "\n"
      "Exit status: 0 done, 1 when the history or the export failed, 2 on a usage error.\n"};
  return spec;
}

namespace {

// The history's line for a success whose answer holds no http or https address for the chosen
// format and size.
constexpr const char* kNoWebAddress = "no http or https address for this format and size";

// Returns the exit status for a usage error, so that callers can report and leave in one
// statement.
int usage_error(const std::string& message) {
  std::cerr << "tolva-cli history: " << err_text(message) << "\n"
            << help_pointer(history_command()) << "\n";
  return 2;
}

// The defaults are the ones the help text promises for --format and --size.
struct Options {
  bool json = false;
  OutputFormat format = OutputFormat::viewer;
  ImageSize size = ImageSize::full;
  std::vector<std::string> words;  // the action and its operand
};

// Returns the problem as text, or nothing on success. After a problem, options may be partly
// filled and should not be used.
std::optional<std::string> parse_options(const std::vector<std::string>& args, Options& options) {
  auto given = read_words(history_command(), args);
  if (!given) return given.error();
  for (Given& item : *given) {
    // An entry without an option is a plain word. The words keep their order, so the first one is
    // the action.
    if (!item.option) {
      options.words.push_back(std::move(item.value));
    } else if (item.option->name == "--json") {
      options.json = true;
    } else if (item.option->name == "--format") {
      auto f = output_format_named(item.value);
      if (!f) return "unknown format: " + item.value;
      options.format = *f;
    } else if (item.option->name == "--size") {
      auto s = image_size_named(item.value);
      if (!s) return "unknown size: " + item.value;
      options.size = *s;
    }
  }
  return std::nullopt;
}

// One call through the table, answered on the loop.
Result<Json> call(CommandTable& table, MainLoop& loop, const std::string& command, Json args) {
  // Empty until the answer arrives. The callback writes to it by reference, so this function may
  // not return before the loop has seen it filled; there is no time limit.
  std::optional<Result<Json>> outcome;
  table.dispatch(command, std::move(args), [&](Result<Json> r) { outcome.emplace(std::move(r)); });
  loop.run_until([&] { return outcome.has_value(); });
  return std::move(*outcome);
}

// Every record newest first, page by page, each handed to `each`; the failure of a page ends it.
Result<void> each_record(CommandTable& table, MainLoop& loop,
                         const std::optional<std::string>& text,
                         const std::function<void(const Json&)>& each) {
  // A null cursor asks for the first page, and a null nextCursor marks the last, so at least one
  // call is made. With full pages, 1200 records take three calls: 500, 500 and 200.
  Json cursor = nullptr;
  do {
    Json args = Json::object();
    args["cursor"] = cursor;
    args["limit"] = std::uint64_t{500};
    args["text"] = text ? Json(*text) : Json(nullptr);
    auto page = call(table, loop, "history_list", std::move(args));
    // Records of earlier pages have already been handed over by now, so a caller that needs all or
    // nothing must hold its output back until the end.
    if (!page) return std::move(page).take_error();
    for (const Json& record : (*page)["records"]) each(record);
    cursor = (*page)["nextCursor"];
  } while (!cursor.is_null());
  return {};
}

// A missing key and a value that is not a string, such as null, both give an empty string.
std::string text_of(const Json& record, const char* key) {
  auto it = record.find(key);
  return (it != record.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// time, ok or failed, account, file path, then the result in the chosen form or the error; tabs
// between them.
std::string record_line(const Json& record, const Options& options) {
  FormattedTask task = task_of(record);
  // The account's name is preferred, then its id, then "-", so that the column is never blank.
  std::string account = text_of(record, "accountName");
  if (account.empty()) account = text_of(record, "accountId");
  if (account.empty()) account = "-";
  std::string result =
      task.ok ? formatted_output(task, options.format, options.size) : text_of(record, "error");
  // A success without a usable link says so in parentheses, which keeps the last column filled.
  if (task.ok && result.empty()) result = std::string("(") + kNoWebAddress + ")";
  // Each field as standard output shows it (on a terminal a tab inside one is escaped; in a pipe
  // it is exact, and --json is the form for programs), tabs between them.
  return out_text(text_of(record, "time")) + "\t" + (task.ok ? "ok" : "failed") + "\t" +
         out_text(account) + "\t" + out_text(text_of(record, "filePath")) + "\t" + out_text(result);
}

// Serves both list and search; without a text every record is printed. Records are printed as
// their pages arrive, so a failure on a later page leaves the earlier ones on standard output and
// returns 1.
int list(CommandTable& table, MainLoop& loop, const Options& options,
         const std::optional<std::string>& text) {
  auto done = each_record(table, loop, text, [&](const Json& record) {
    if (options.json)
      std::cout << to_json_text(record) << "\n";
    else
      std::cout << record_line(record, options) << "\n";
  });
  // Flushed first so that the records come before an error message on a shared terminal.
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
  // Compares a lower-case copy, so "Links.XLSX" counts as .xlsx while the path passed on keeps its
  // spelling.
  auto ends_with = [&](const char* tail) {
    std::string lower = file;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.ends_with(tail);
  };
  const bool xlsx = ends_with(".xlsx");
  // Checked before any record is read, so a wrong file name ends at once with status 2.
  if (!xlsx && !ends_with(".txt"))
    return usage_error("export writes a .txt or .xlsx file: " + file);
  std::string lines;
  Json items = Json::array();
  auto done = each_record(table, loop, std::nullopt, [&](const Json& record) {
    FormattedTask task = task_of(record);
    if (!task.ok) return;
    std::string out = formatted_output(task, options.format, options.size);
    // Must come before the next statement, which moves out away. Both forms are collected, and
    // only the one that the file type needs is sent.
    lines += out + "\n";
    items.push_back(Json{{"fileName", task.file_name}, {"url", std::move(out)}});
  });
  // The write command is sent only after every page has been read, so a failed read never leads to
  // an export of part of the history.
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
  // The command must match the arguments set above: items and layout for export_xlsx, content for
  // export_txt.
  auto written = call(table, loop, xlsx ? "export_xlsx" : "export_txt", std::move(args));
  if (!written) {
    std::cerr << "tolva-cli history: " << err_text(written.error()) << "\n";
    return 1;
  }
  return 0;
}

// Deletes without asking for confirmation. With --json the whole answer is printed, otherwise only
// its "deleted" count.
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
  // The action itself is one of the words, so n operands mean n + 1 words. "search red cat" has
  // three words and is refused; a text with a space must be quoted in the shell to arrive as one
  // operand.
  auto operands = [&](std::size_t n) { return w.size() == n + 1; };
  if (action == "list" && operands(0)) return list(table, loop, options, std::nullopt);
  if (action == "search" && operands(1)) return list(table, loop, options, w[1]);
  if (action == "export" && operands(1)) return export_file(table, loop, options, w[1]);
  if (action == "clear" && operands(0)) return clear(table, loop, options);
  // A known action gets this far only when its operand count was wrong, so the message names the
  // count and not the action.
  if (action == "list" || action == "search" || action == "export" || action == "clear")
    return usage_error("wrong number of operands for " + action);
  // When no action is close enough there is no suggestion, and the message ends after the unknown
  // word.
  auto near = nearest(action, history_command().actions);
  return usage_error("unknown action: " + action +
                     (near ? " (did you mean " + std::string(*near) + "?)" : std::string()));
}

}  // namespace tolva::cli
