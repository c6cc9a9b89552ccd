#include "upload.h"

#include <unicode/ucol.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "core/upload/result_format.h"
#include "core/upload/upload_image.h"

namespace tolva::cli {

const char* const kUploadUsage =
    "       tolva-cli upload [--config FILE] [--guest | --api-url URL --api-key KEY [--album ID]]\n"
    "                        [--format viewer|direct|bbcode|markdown|html] [--size "
    "full|medium|thumb]\n"
    "                        PATH...\n";

namespace {

int usage_error(const std::string& message) {
  std::cerr << "tolva-cli upload: " << message << "\nusage:\n" << kUploadUsage;
  return 2;
}

struct Options {
  bool guest = true;
  std::optional<std::string> api_url, api_key, album;
  OutputFormat format = OutputFormat::viewer;
  ImageSize size = ImageSize::full;
  std::vector<std::string> paths;
};

std::optional<std::string> parse_options(const std::vector<std::string>& args, Options& options,
                                         Services& services) {
  bool guest_flag = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (word == "--") {
      options.paths.insert(options.paths.end(), args.begin() + static_cast<long>(i) + 1,
                           args.end());
      break;
    }
    if (!word.starts_with("--")) {
      options.paths.push_back(word);
      continue;
    }
    if (word == "--guest") {
      guest_flag = true;
      continue;
    }
    auto v = value();
    if (!v) return word + " needs a value";
    if (word == "--config")
      services.settings_file = *v;
    else if (word == "--api-url")
      options.api_url = *v;
    else if (word == "--api-key")
      options.api_key = *v;
    else if (word == "--album")
      options.album = *v;
    else if (word == "--format") {
      auto f = output_format_named(*v);
      if (!f) return "unknown format: " + *v;
      options.format = *f;
    } else if (word == "--size") {
      auto s = image_size_named(*v);
      if (!s) return "unknown size: " + *v;
      options.size = *s;
    } else {
      return "unknown option: " + word;
    }
  }
  bool account = options.api_url || options.api_key || options.album;
  if (account && guest_flag)
    return "--guest cannot be combined with --api-url, --api-key or --album";
  if (account && !(options.api_url && options.api_key))
    return "an account upload needs both --api-url and --api-key";
  options.guest = !account;
  if (options.paths.empty()) return "no PATH given";
  return std::nullopt;
}

std::string_view name_part(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

struct CollatorCloser {
  void operator()(UCollator* c) const { ucol_close(c); }
};

// Natural file-name order: file names only, Unicode collation of the default locale at primary
// strength with numeric ordering of digit runs; equal names keep their order.
void sort_naturally(std::vector<std::string>& paths) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCollator, CollatorCloser> collator(ucol_open("", &status));
  if (U_FAILURE(status) || !collator) return;
  ucol_setStrength(collator.get(), UCOL_PRIMARY);
  ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  std::stable_sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    UErrorCode s = U_ZERO_ERROR;
    std::string_view na = name_part(a), nb = name_part(b);
    return ucol_strcollUTF8(collator.get(), na.data(), static_cast<int32_t>(na.size()), nb.data(),
                            static_cast<int32_t>(nb.size()), &s) == UCOL_LESS;
  });
}

// The page's view of an answer: ok needs success and a non-empty url; missing addresses are the
// image address.
FormattedTask task_of(const Json& answer) {
  FormattedTask task;
  auto text = [&](const char* key) {
    auto it = answer.find(key);
    return (it != answer.end() && it->is_string()) ? it->get<std::string>() : std::string();
  };
  task.file_name = text("fileName");
  task.url = text("url");
  task.ok = answer.value("success", false) == true && !task.url.empty();
  auto or_url = [&](const char* key) {
    std::string v = text(key);
    return v.empty() ? task.url : v;
  };
  task.url_viewer = or_url("urlViewer");
  task.medium_url = or_url("mediumUrl");
  task.thumb_url = or_url("thumbUrl");
  return task;
}

std::string error_of(const Json& answer) {
  auto it = answer.find("error");
  if (it != answer.end() && it->is_string() && !it->get<std::string>().empty())
    return it->get<std::string>();
  return "Unknown error";
}

}  // namespace

int run_upload(CommandTable& table, MainLoop& loop, Services& services,
               const std::vector<std::string>& args) {
  Options options;
  if (auto problem = parse_options(args, options, services)) return usage_error(*problem);

  std::vector<std::string> files;
  Json expand_args = Json::object();
  expand_args["paths"] = options.paths;
  table.dispatch("expand_image_paths", expand_args, [&](Result<Json> r) {
    if (r && r->is_array())
      for (const auto& p : *r) files.push_back(p.get<std::string>());
  });
  if (files.empty()) {
    std::cerr << "tolva-cli upload: no image files found (JPG/PNG/GIF/BMP/WebP)\n";
    return 1;
  }
  sort_naturally(files);

  const bool progress = isatty(STDERR_FILENO);
  const std::size_t total = files.size();
  std::vector<std::optional<Result<Json>>> answers(total);
  std::size_t finished = 0, failed = 0, printed = 0;
  bool progress_shown = false;
  auto clear_progress = [&] {
    if (progress_shown) std::cerr << "\r\033[K" << std::flush;
    progress_shown = false;
  };
  auto draw_progress = [&] {
    if (!progress) return;
    double mib = static_cast<double>(upload_bytes_sent()) / (1024.0 * 1024.0);
    char line[160];
    std::snprintf(line, sizeof line, "\r\033[K%zu/%zu done, %zu failed, %.1f MiB sent", finished,
                  total, failed, mib);
    std::cerr << line << std::flush;
    progress_shown = true;
  };
  // Prints every answer that is next in input order.
  auto flush_in_order = [&] {
    while (printed < total && answers[printed]) {
      clear_progress();
      const Result<Json>& r = *answers[printed];
      const std::string& path = files[printed];
      if (!r) {
        std::cerr << path << ": " << r.error() << "\n" << std::flush;
      } else {
        FormattedTask task = task_of(*r);
        if (task.ok)
          std::cout << formatted_output(task, options.format, options.size) << "\n" << std::flush;
        else
          std::cerr << path << ": " << error_of(*r) << "\n" << std::flush;
      }
      ++printed;
    }
    draw_progress();
  };

  for (std::size_t i = 0; i < total; ++i) {
    Json upload = Json::object();
    upload["filePath"] = files[i];
    upload["apiUrl"] = options.guest ? "" : *options.api_url;
    upload["apiKey"] = options.guest ? "" : *options.api_key;
    if (options.guest || !options.album || options.album->empty())
      upload["albumId"] = nullptr;
    else
      upload["albumId"] = *options.album;
    upload["isGuest"] = options.guest;
    table.dispatch("upload_image", std::move(upload), [&, i](Result<Json> r) {
      bool ok = r && task_of(*r).ok;
      if (!ok) ++failed;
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
  ticking = false;
  if (ticker.joinable()) ticker.join();
  loop.run_until([] { return true; });  // ticks posted while stopping
  clear_progress();
  return failed ? 1 : 0;
}

}  // namespace tolva::cli
