#include "upload.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "console.h"
#include "core/c_handle.h"
#include "core/expand.h"
#include "core/fs/dir.h"
#include "core/fs/read_file.h"
#include "core/history/history.h"
#include "core/paths.h"
#include "core/upload/result_format.h"
#include "core/upload/source_address.h"
#include "core/upload/upload_image.h"
#include "core/upload/upload_options.h"
#include "natural_order.h"
#include "option_table.h"
#include "terminal_text.h"

namespace tolva::cli {

namespace {

const std::vector<std::string_view> kFormats = {"viewer", "direct", "bbcode", "markdown", "html"};
const std::vector<std::string_view> kSizes = {"full", "medium", "thumb"};

}  // namespace

const CommandSpec& upload_command() {
  static const CommandSpec spec{
      "upload",
      {"upload [OPTIONS] [--] PATH|ADDRESS...", "upload [OPTIONS] --files-from FILE"},
      "Uploads image files, folders and addresses; prints each result in input order.",
      {
          {"--config", 0, "FILE", "Read the installation settings from FILE", Offer::files},
          {"--guest", 0, "", "Upload as a guest, to the installation's guest upload (the default)"},
          {"--api-url", 0, "URL", "Upload to the account with this upload API URL"},
          {"--api-key-file", 0, "FILE", "Read the account's API key from FILE", Offer::files},
          {"--api-key", 0, "KEY", "The account's API key (every local user sees it in ps)"},
          {"--album", 0, "ID", "Put the account's uploads into this album"},
          {"--account", 0, "ID", "The account's id in the upload history"},
          {"--skip-uploaded", 0, "", "Give an earlier success with the same content again, unsent"},
          {"--format", 0, "FORMAT", "Each link as viewer (default), direct, bbcode, markdown, html",
           Offer::words, kFormats},
          {"--size", 0, "SIZE", "The image size linked: full (default), medium or thumb",
           Offer::words, kSizes},
          {"--json", 0, "", "Print every result, failures too, as one JSON line each"},
          {"--files-from", 0, "FILE",
           "Read more PATHs and ADDRESSes from FILE, one a line (-: standard input)",
           Offer::files},
          {"--null", '0', "", "Read the --files-from lists as entries ended by NUL, not lines"},
          {"--retries", 0, "N", "Tries in all for each file, from 1 to 10 (default 3)"},
          {"--expiry", 0, "DURATION", "The service deletes the images after DURATION (PT5M to P1Y)",
           Offer::words, std::vector<std::string_view>(kExpirations.begin(), kExpirations.end())},
          {"--nsfw", 0, "", "Flag the images as adult content"},
          {"--width", 0, "N", "The service resizes the images to N pixels wide (16 to 10000)"},
          {"--title-from-name", 0, "", "Title each image with its file name without extension"},
          {"--tags", 0, "TEXT", "The images' tags, separated by commas"},
          {"--description", 0, "TEXT", "The images' description"},
          {"--keep-location", 0, "", "Send the files with their GPS and place data"},
          {"--quiet", 'q', "", "Print the results and failures only: no progress line"},
          {"--no-progress", 0, "", "Draw no progress line on the terminal"},
          {"--help", 'h', "", "Show this help and exit"},
      },
      {},
      {},
      Offer::files,
      "a PATH that starts with - goes after --",
      "Folders are searched for images; files upload ten at a time, in natural file-name order,\n"
      "addresses (PATHs that start with http:// or https://, fetched by the service) after them.\n"
      "Each success is printed on standard output, each failure on standard error as\n"
      "PATH: reason; with --json every result is a JSON line on standard output instead, with the\n"
      "members of upload_image's answer. A live progress line shows on standard error when it is\n"
      "a terminal that can redraw a line.\n"
      "\n"
      "An account upload without --api-key or --api-key-file takes its key from TOLVA_API_KEY;\n"
      "--api-key shows the key to every local user in the process list.\n"
      "Uploads follow the proxy variables (https_proxy, http_proxy, all_proxy, no_proxy) when one\n"
      "is set, otherwise the desktop's proxy settings.\n"
      "A file is tried again only when the service never saw it or answered 429 or 503. Ctrl+C\n"
      "cancels the uploads, prints what had finished and exits with status 130.\n"
      "GPS coordinates and place names are removed from each file's metadata before it is sent\n"
      "(the file itself is not changed) unless --keep-location is given.\n"
      "Uploads are recorded in the upload history (the window's too); see tolva-cli history.\n"
      "\n"
      "Exit status: 0 when every file uploaded, 1 when any failed or a PATH could not be used,\n"
      "2 on a usage error, 130 when interrupted.\n"};
  return spec;
}

namespace {

// An upload whose answer holds no http or https address for the chosen format and size.
constexpr const char* kNoWebAddress =
    "uploaded, but the service's answer holds no http or https address for this format and size";

constexpr const char* kNotAnImage =
    "not an image file: the name does not end in .jpg, .jpeg, .png, .gif, .bmp or .webp";

int usage_error(const std::string& message) {
  std::cerr << "tolva-cli upload: " << err_text(message) << "\n"
            << help_pointer(upload_command()) << "\n";
  return 2;
}

struct Options {
  bool guest = true;
  std::optional<std::string> api_url, api_key, api_key_file, album;
  OutputFormat format = OutputFormat::viewer;
  ImageSize size = ImageSize::full;
  unsigned attempts = 3;  // --retries: tries in all
  UploadOptions upload;   // --expiry, --nsfw, --width, --tags, --description
  bool title_from_name = false;
  bool keep_location = false;
  std::optional<std::string> account;  // the account's id in the history (guest: the guest's)
  bool skip_uploaded = false;
  bool json = false;                   // every result as a JSON line on standard output
  bool quiet = false;                  // results and failures only
  bool no_progress = false;            // no progress line
  std::vector<std::string> paths;      // files, folders and addresses
};

// A whole number in decimal digits alone, from `low` to `high`.
std::optional<unsigned> number_in(const std::string& text, unsigned low, unsigned high) {
  // Five digits are enough for 10000 and keep std::stoul far from overflow. Leading zeros pass, so
  // 00016 is 16.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  unsigned long n = std::stoul(text);
  if (n < low || n > high) return std::nullopt;
  return static_cast<unsigned>(n);
}

using FileHandle = CHandle<std::FILE, [](std::FILE* f) { return std::fclose(f); }>;

// The entries of a --files-from list (`-`: standard input) added to `paths`: one a line (LF or
// CR LF), or with `null` separated by NUL characters and taken byte for byte; empty entries are
// skipped, since no path is empty.
std::optional<std::string> read_path_list(const std::string& file, bool null,
                                          std::vector<std::string>& paths) {
  FileHandle opened;
  std::FILE* in = stdin;
  if (file != "-") {
    opened.reset(fs::open_stream(file, "rb"));
    if (!opened) return "cannot read the --files-from list " + file + ": " + std::strerror(errno);
    in = opened.get();
  }
  std::string text;
  std::vector<char> block(1 << 16);
  std::size_t n;
  while ((n = std::fread(block.data(), 1, block.size(), in)) > 0) text.append(block.data(), n);
  if (std::ferror(in))
    return "cannot read the --files-from list " + file + ": " + std::strerror(errno);
  const char separator = null ? '\0' : '\n';
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(separator, at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    if (!null && entry.ends_with('\r')) entry.pop_back();
    if (!entry.empty()) paths.push_back(std::move(entry));
    at = end + 1;
  }
  return std::nullopt;
}

// The operands are the PATHs, in order with the entries of each --files-from list.
std::optional<std::string> parse_options(const std::vector<std::string>& args, Options& options,
                                         Services& services) {
  auto given = read_words(upload_command(), args);
  if (!given) return given.error();
  bool guest_flag = false, null = false;
  // PATHs and --files-from lists (true) in the order given; the lists are read once every
  // option is known, since --null may come after them.
  std::vector<std::pair<bool, std::string>> sources;
  for (Given& item : *given) {
    std::string& value = item.value;
    if (!item.option) {
      sources.emplace_back(false, std::move(value));
      continue;
    }
    const std::string_view name = item.option->name;
    if (name == "--guest") {
      guest_flag = true;
    } else if (name == "--skip-uploaded") {
      options.skip_uploaded = true;
    } else if (name == "--nsfw") {
      options.upload.nsfw = true;
    } else if (name == "--title-from-name") {
      options.title_from_name = true;
    } else if (name == "--keep-location") {
      options.keep_location = true;
    } else if (name == "--json") {
      options.json = true;
    } else if (name == "--null") {
      null = true;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--no-progress") {
      options.no_progress = true;
    } else if (name == "--files-from") {
      sources.emplace_back(true, std::move(value));
    } else if (name == "--api-url") {
      options.api_url = std::move(value);
    } else if (name == "--api-key") {
      options.api_key = std::move(value);
    } else if (name == "--api-key-file") {
      options.api_key_file = std::move(value);
    } else if (name == "--album") {
      options.album = std::move(value);
    } else if (name == "--tags") {
      options.upload.tags = std::move(value);
    } else if (name == "--description") {
      options.upload.description = std::move(value);
    } else if (name == "--account") {
      options.account = std::move(value);
    } else if (name == "--config") {
      services.settings_file = std::move(value);
    } else if (name == "--retries") {
      const std::string& n = value;
      if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos ||
          std::stoul(n) < 1 || std::stoul(n) > 10)
        return "--retries takes a number of tries from 1 to 10: " + n;
      options.attempts = static_cast<unsigned>(std::stoul(n));
    } else if (name == "--expiry") {
      if (!is_expiration(value))
        return "--expiry takes one of PT5M, PT15M, PT30M, PT1H, PT3H, PT6H, PT12H, P1D to P6D, "
               "P1W to P3W, P1M to P6M, P1Y: " + value;
      options.upload.expiration = value;
    } else if (name == "--width") {
      auto width = number_in(value, kMinWidth, kMaxWidth);
      if (!width) return "--width takes a number of pixels from 16 to 10000: " + value;
      options.upload.width = *width;
    } else if (name == "--format") {
      auto f = output_format_named(value);
      if (!f) return "unknown format: " + value;
      options.format = *f;
    } else if (name == "--size") {
      auto s = image_size_named(value);
      if (!s) return "unknown size: " + value;
      options.size = *s;
    }
  }
  if (options.api_key && options.api_key_file)
    return "--api-key and --api-key-file exclude each other";
  bool account = options.api_url || options.api_key || options.api_key_file || options.album;
  if (account && guest_flag)
    return "--guest cannot be combined with --api-url, --api-key, --api-key-file or --album";
  if (account && !options.api_url) return "an account upload needs --api-url";
  if (options.account && !account) return "--account names the account of an --api-url upload";
  options.guest = !account;
  bool lists = false;
  for (auto& [list, word] : sources) {
    if (!list) {
      options.paths.push_back(std::move(word));
      continue;
    }
    lists = true;
    if (auto problem = read_path_list(word, null, options.paths)) return problem;
  }
  if (null && !lists) return "--null separates the entries of a --files-from list; none is given";
  // Empty lists are no usage error: like an empty folder, they hold no image to upload.
  if (options.paths.empty() && !lists) return "no PATH given";
  return std::nullopt;
}

// The key in `file`: its text without one trailing line end (LF or CR LF). An unreadable file,
// an empty key or one of several lines is a usage error naming the file, never the text.
std::optional<std::string> read_key_file(const std::string& file, std::string& key) {
  constexpr std::size_t kLimit = 4096;  // far beyond any key; bounds a read of /dev/zero
  FileHandle in(fs::open_stream(file, "rb"));
  if (!in) return "cannot read the API key file " + file + ": " + std::strerror(errno);
  std::string text(kLimit + 1, '\0');
  text.resize(std::fread(text.data(), 1, text.size(), in.get()));
  if (std::ferror(in.get()))
    return "cannot read the API key file " + file + ": " + std::strerror(errno);
  if (text.size() > kLimit)
    return "the API key file " + file + " is longer than " + std::to_string(kLimit) + " bytes";
  if (text.ends_with("\r\n"))
    text.resize(text.size() - 2);
  else if (text.ends_with('\n'))
    text.pop_back();
  if (text.empty()) return "the API key file " + file + " is empty";
  if (text.find_first_of("\r\n") != std::string::npos)
    return "the API key file " + file + " holds more than one line";
  key = std::move(text);
  return std::nullopt;
}

// An account upload's key: --api-key, else --api-key-file, else $TOLVA_API_KEY (when not empty).
std::optional<std::string> resolve_key(Options& options) {
  // A guest upload needs no key, so the environment is not consulted for it.
  if (options.guest || options.api_key) return std::nullopt;
  // A key file that cannot be used ends the command instead of falling through to TOLVA_API_KEY,
  // so the upload does not go out under a different key than the one asked for.
  if (options.api_key_file) {
    std::string key;
    if (auto problem = read_key_file(*options.api_key_file, key)) return problem;
    options.api_key = std::move(key);
    return std::nullopt;
  }
  const char* env = std::getenv("TOLVA_API_KEY");
  if (env && *env) {
    options.api_key = env;
    return std::nullopt;
  }
  return "an account upload needs an API key: --api-key-file FILE, TOLVA_API_KEY or --api-key KEY";
}

// A named path that cannot be used, and why.
struct Refusal {
  std::string path, reason;
  ErrorCode code = ErrorCode::other;
};

// The named paths that can be expanded; a missing path, an unreadable folder or a file that is
// not an image by name goes to `refused`, in the order named. What a folder holds is left to the
// window's rule (non-images skipped).
std::vector<std::string> usable_paths(const std::vector<std::string>& named,
                                      std::vector<Refusal>& refused) {
  std::vector<std::string> usable;
  for (const std::string& path : named) {
    std::string reason;
    ErrorCode code = ErrorCode::other;
    auto kind = fs::named_path_kind(path);
    auto name = paths::file_name(path);
    if (!kind) {
      reason = kind.error();
      code = kind.error_code();
    } else if (*kind != fs::FileKind::directory && (!name || !has_image_extension(*name))) {
      reason = kNotAnImage;
      code = ErrorCode::file_not_image;
    }
    if (reason.empty())
      usable.push_back(path);
    else
      refused.push_back(Refusal{path, std::move(reason), code});
  }
  return usable;
}

// A failure that never became an upload_image answer (a refused path, a refused call) in the
// answer's own shape, so that --json gives every input the same members.
Json failure_answer(const std::string& path, const Error& error) {
  UploadResult result;
  result.file_path = path;
  result.file_name = looks_like_address(path)
                         ? address_file_name(path)
                         : std::string(paths::file_name(path).value_or(path));
  result.error = error.message;
  result.error_code = error.code;
  result.error_params = error.params;
  return to_json(result);
}

// The code an answer names; "other" when it names none.
std::string error_code_of(const Json& answer) {
  auto it = answer.find("errorCode");
  return it != answer.end() && it->is_string() ? it->get<std::string>() : "other";
}

// Falls back to a fixed text when the member is absent, not a string or empty, so that a failure
// line does not end after the colon.
std::string error_of(const Json& answer) {
  auto it = answer.find("error");
  if (it != answer.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  return "Unknown error";
}

// The rate of the bytes sent over the last few seconds.
class RateMeter {
 public:
  // Drops samples older than five seconds but keeps the last two, so that rate() still has a span
  // to measure after a long pause. The total must not fall between calls, as rate() subtracts
  // unsigned numbers.
  void sample(std::uint64_t total_sent) {
    auto now = std::chrono::steady_clock::now();
    samples_.emplace_back(now, total_sent);
    while (samples_.size() > 2 && now - samples_.front().first > std::chrono::seconds(5))
      samples_.pop_front();
  }
  // Bytes a second; 0 until there is something to go by.
  double rate() const {
    if (samples_.size() < 2) return 0;
    double seconds =
        std::chrono::duration<double>(samples_.back().first - samples_.front().first).count();
    // A shorter span would give a wildly jumping figure or divide by zero. With 0 bytes at the
    // first sample and 8 MiB four seconds later the rate is 2 MiB a second.
    if (seconds < 0.2) return 0;
    return static_cast<double>(samples_.back().second - samples_.front().second) / seconds;
  }

 private:
  std::deque<std::pair<std::chrono::steady_clock::time_point, std::uint64_t>> samples_;
};

// One decimal, for amounts and rates alike: 1572864 bytes give 1.5. The unit is added by the
// caller.
std::string mib_text(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / (1024.0 * 1024.0));
  return text;
}

// Rounds to the nearest second and shows hours only from 3600 seconds up: 75.4 gives 1:15 and 3661
// gives 1:01:01.
std::string duration_text(double seconds) {
  auto s = static_cast<long long>(seconds + 0.5);
  char text[32];
  if (s >= 3600)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
  return text;
}

}  // namespace

// The page's view of an answer: ok needs success and a non-empty url; missing addresses are the
// image address.
FormattedTask task_of(const Json& answer) {
  FormattedTask task;
  // A member that is absent or not a string reads as empty, so an answer without a usable url ends
  // up as not ok.
  auto text = [&](const char* key) {
    auto it = answer.find(key);
    return (it != answer.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  task.file_name = text("fileName");
  task.url = text("url");
  task.ok = answer.value("success", false) == true && !task.url.empty();
  // Used only after task.url is set, since that is its fallback; with no url either, the address
  // stays empty.
  auto or_url = [&](const char* key) {
    std::string v = text(key);
    return v.empty() ? task.url : v;
  };
  task.url_viewer = or_url("urlViewer");
  task.medium_url = or_url("mediumUrl");
  task.thumb_url = or_url("thumbUrl");
  return task;
}

int run_upload(CommandTable& table, MainLoop& loop, Services& services,
               const std::vector<std::string>& args) {
  Options options;
  if (auto problem = parse_options(args, options, services)) return usage_error(*problem);
  if (auto problem = resolve_key(options)) return usage_error(*problem);

  // Addresses are sent for the service to fetch, after the files, in the order given.
  std::vector<std::string> named, addresses;
  for (const std::string& path : options.paths)
    (looks_like_address(path) ? addresses : named).push_back(path);

  std::vector<Refusal> refused;
  // The walk of expand_image_paths, with the paths that are not UTF-8 text listed too: they go
  // to upload_image as they are, as a named one does (the command's answer, which travels as
  // UTF-8 text, can only name them).
  std::vector<std::string> files =
      find_image_paths(usable_paths(named, refused), NotUtf8::listed).paths;
  // Refused paths are reported before any upload starts, in the order named.
  for (const Refusal& r : refused) {
    if (options.json)
      std::cout << to_json_text(failure_answer(r.path, fail(r.code, r.reason))) << "\n";
    else
      std::cerr << err_text(r.path) << ": " << err_text(r.reason) << "\n";
  }
  std::cout << std::flush;
  const std::size_t unusable = refused.size();
  sort_naturally(files);
  const std::size_t file_count = files.size();
  files.insert(files.end(), addresses.begin(), addresses.end());
  if (files.empty()) {
    if (!unusable) std::cerr << "tolva-cli upload: no image files found (JPG/PNG/GIF/BMP/WebP)\n";
    return 1;
  }

  // The progress line, redrawn in place, only where standard error can do that.
  const std::optional<std::string> eraser =
      options.quiet || options.no_progress ? std::nullopt : progress_line_eraser();
  const bool progress = eraser.has_value();
  const std::size_t total = files.size();
  std::vector<std::optional<Result<Json>>> answers(total);
  std::vector<bool> cancelled(total, false);
  std::size_t finished = 0, failed = 0, printed = 0;
  std::size_t unaddressed = 0;  // uploaded, but nothing in the chosen form to print
  bool interrupted = false;

  // Bytes by file: each upload's body length (the file's size until its first progress event)
  // and how much of it has gone; a finished upload counts as wholly done.
  std::vector<std::uint64_t> body(total, 0), sent(total, 0);
  for (std::size_t i = 0; i < file_count; ++i) {
    auto status = fs::status_following_links(files[i]);
    if (status && status->kind == fs::FileKind::regular) body[i] = status->size;
  }
  services.upload_events = [&](const UploadEvent& event) {
    const Json& id = event.payload["requestId"];
    if (!id.is_string()) return;
    std::size_t i = std::stoul(id.get<std::string>());
    if (i >= total || answers[i]) return;
    if (event.name == "uploadProgress") {
      body[i] = event.payload["total"].get<std::uint64_t>();
      sent[i] = event.payload["sent"].get<std::uint64_t>();
    } else if (event.name == "uploadRetry") {
      sent[i] = 0;  // the next try sends the body again
    }
  };

  RateMeter meter;
  bool progress_shown = false;
  auto clear_progress = [&] {
    if (progress_shown) std::cerr << "\r" << *eraser << std::flush;
    progress_shown = false;
  };
  auto draw_progress = [&] {
    if (!progress) return;
    meter.sample(upload_bytes_sent());
    std::uint64_t all = 0, done = 0;
    for (std::size_t i = 0; i < total; ++i) {
      all += body[i];
      done += answers[i] ? body[i] : std::min(sent[i], body[i]);
    }
    double rate = meter.rate();
    std::string line = "\r" + *eraser + std::to_string(finished) + "/" + std::to_string(total) +
                       " done, " + std::to_string(failed) + " failed, " +
                       mib_text(static_cast<double>(done)) + " of " +
                       mib_text(static_cast<double>(all)) + " MiB sent";
    if (rate > 0) {
      line += ", " + mib_text(rate) + " MiB/s, " +
              duration_text(static_cast<double>(all - done) / rate) + " left";
    }
    std::cerr << line << std::flush;
    progress_shown = true;
  };
  // Prints every answer that is next in input order; uploads cancelled by Ctrl+C print nothing,
  // except as JSON lines (their error is "Cancelled"), which every input gets.
  auto flush_in_order = [&] {
    while (printed < total && answers[printed]) {
      clear_progress();
      const Result<Json>& r = *answers[printed];
      const std::string& path = files[printed];
      if (options.json) {
        std::cout << to_json_text(r ? *r : failure_answer(path, r.failure())) << "\n" << std::flush;
        // The line shows the empty address; the status counts it as the text lines do.
        if (r && !cancelled[printed]) {
          FormattedTask task = task_of(*r);
          if (task.ok && missing_address(task, options.format, options.size)) ++unaddressed;
        }
      } else if (cancelled[printed]) {
        // nothing: it had not finished
      } else if (!r) {
        std::cerr << err_text(path) << ": " << err_text(r.error()) << "\n" << std::flush;
      } else {
        FormattedTask task = task_of(*r);
        if (task.ok && missing_address(task, options.format, options.size)) {
          std::cerr << err_text(path) << ": " << kNoWebAddress << "\n" << std::flush;
          ++unaddressed;
        } else if (task.ok) {
          std::cout << out_text(formatted_output(task, options.format, options.size)) << "\n"
                    << std::flush;
        } else {
          std::cerr << err_text(path) << ": " << err_text(error_of(*r)) << "\n" << std::flush;
        }
      }
      ++printed;
    }
    draw_progress();
  };

  // Said once, at the moment it happens: the uploads go on, and their lines stay as they are.
  bool unrecorded_said = false;
  if (services.history) {
    services.history->on_status_change(
        [&loop, &unrecorded_said, &clear_progress, &draw_progress](const HistoryStatus& status) {
          if (status.recording) return;
          std::string reason = status.error.value_or("unknown reason");
          loop.post([&unrecorded_said, &clear_progress, &draw_progress, reason] {
            if (unrecorded_said) return;
            unrecorded_said = true;
            clear_progress();
            std::cerr << "tolva-cli upload: the upload history is not being recorded: "
                      << err_text(reason) << "\n"
                      << std::flush;
            draw_progress();
          });
        });
  }

  InterruptWatch interrupts([&] {
    loop.post([&] {
      interrupted = true;
      for (std::size_t i = 0; i < total; ++i) {
        if (answers[i]) continue;
        table.dispatch("cancel_upload", Json{{"requestId", std::to_string(i)}},
                       [](Result<Json>) {});
      }
    });
  });

  for (std::size_t i = 0; i < total; ++i) {
    Json upload = Json::object();
    const bool address = i >= file_count;
    upload[address ? "sourceUrl" : "filePath"] = files[i];
    upload["apiUrl"] = options.guest ? "" : *options.api_url;
    upload["apiKey"] = options.guest ? "" : *options.api_key;
    if (options.guest || !options.album || options.album->empty())
      upload["albumId"] = nullptr;
    else
      upload["albumId"] = *options.album;
    upload["isGuest"] = options.guest;
    upload["requestId"] = std::to_string(i);
    upload["maxAttempts"] = options.attempts;
    UploadOptions chosen = options.upload;
    if (options.title_from_name) {
      std::string name = address ? address_file_name(files[i])
                                 : std::string(paths::file_name(files[i]).value_or(""));
      chosen.title = std::string(paths::stem_of_name(name));
    }
    upload["options"] = to_json(chosen);
    upload["keepLocation"] = options.keep_location;
    upload["accountId"] = options.account ? Json(*options.account) : Json(nullptr);
    upload["accountName"] = options.account ? Json(*options.account) : Json(nullptr);
    upload["skipUploaded"] = options.skip_uploaded;
    table.dispatch("upload_image", std::move(upload), [&, i](Result<Json> r) {
      bool ok = r && task_of(*r).ok;
      if (interrupted && r && !ok && error_code_of(*r) == error_code_name(ErrorCode::cancelled)) {
        cancelled[i] = true;
      } else if (!ok) {
        ++failed;
      }
      ++finished;
      answers[i].emplace(std::move(r));
      flush_in_order();
    });
  }

  std::atomic<bool> ticking{progress};
  std::thread ticker;
  if (progress) {
    ticker = std::thread([&] {
      while (ticking) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        loop.post([&] { draw_progress(); });
      }
    });
  }
  draw_progress();
  loop.run_until([&] { return finished == total; });
  if (services.history) services.history->on_status_change(nullptr);
  interrupts.stop();
  ticking = false;
  if (ticker.joinable()) ticker.join();
  loop.run_until([] { return true; });  // ticks posted while stopping
  clear_progress();
  services.upload_events = nullptr;
  if (interrupted) {
    std::size_t stopped =
        static_cast<std::size_t>(std::count(cancelled.begin(), cancelled.end(), true));
    std::cerr << "tolva-cli upload: interrupted; " << stopped << " of " << total
              << " uploads cancelled\n";
    return 130;
  }
  return failed || unusable || unaddressed ? 1 : 0;
}

}  // namespace tolva::cli
