/*
 * Sorts a command line in one pass that only notes what it meets; the outcome is picked after the
 * last word, so it does not depend on where an option stands. Paths are made absolute and gathered
 * as they come, then dropped again unless the outcome is to run. Nothing here looks at the file
 * system or prints: the result goes back to the caller.
 */
#include "launch_args.h"

namespace tolva::shell {
namespace {

// Joins text only: "a/../b" against "/home/u" gives "/home/u/a/../b". With an empty `cwd` a
// relative path stays relative.
std::string absolute(const std::string& path, std::string_view cwd) {
  if (path.starts_with('/') || cwd.empty()) return path;
  std::string out(cwd);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(path);
  return out;
}

}  // namespace

LaunchArgs parse_launch_args(const std::vector<std::string>& words, std::string_view cwd) {
  LaunchArgs args;
  bool help = false;
  bool version = false;
  bool options_end = false;
  std::string first_unknown;
  bool empty_word = false;
  for (const std::string& word : words) {
    if (!options_end && word == "--") {
      options_end = true;
      continue;
    }
    // The size test lets a lone `-` fall through to the paths.
    if (!options_end && word.size() > 1 && word.starts_with('-')) {
      if (word == "-h" || word == "--help") {
        help = true;
      } else if (word == "--version") {
        version = true;
      } else if (first_unknown.empty()) {
        first_unknown = word;
      }
      continue;
    }
    if (word.empty()) {
      empty_word = true;
      continue;
    }
    args.paths.push_back(absolute(word, cwd));
  }
  if (help) {
    args.kind = LaunchArgs::Kind::help;
  } else if (version) {
    args.kind = LaunchArgs::Kind::version;
  } else if (!first_unknown.empty()) {
    args.kind = LaunchArgs::Kind::usage;
    args.error = "unknown option `" + first_unknown + "`";
  } else if (empty_word) {
    args.kind = LaunchArgs::Kind::usage;
    args.error = "an empty path";
  }
  // Paths may have been gathered before or after the word that decided otherwise.
  if (args.kind != LaunchArgs::Kind::run) args.paths.clear();
  return args;
}

std::string launch_usage() {
  return "Usage: tolva-uploader [--] [PATH...]\n"
         "\n"
         "Opens the Tolva Uploader window and queues the image files and folders named, in the\n"
         "order given (a folder's images as a drop on the window adds them). When the program is\n"
         "already running, its window comes to the front and queues them instead.\n"
         "\n"
         "  -h, --help     print this help and exit\n"
         "      --version  print the version and exit\n"
         "  --             the words after it are paths, even those that start with '-'\n";
}

}  // namespace tolva::shell
