// The desktop program's command line: paths to open, or a question answered on the terminal.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tolva::shell {

struct LaunchArgs {
  enum class Kind {
    run,      // open the window (or hand `paths` to the one already open)
    help,     // print launch_usage() on standard output, exit 0
    version,  // print "tolva-uploader VERSION", exit 0
    usage,    // print `error` and a hint on standard error, exit 2
  };
  Kind kind = Kind::run;
  // Files and folders to queue, in the order given, each made absolute against `cwd`.
  std::vector<std::string> paths;
  std::string error;
};

// Reads the words after the program's name. `-h`/`--help` or `--version` anywhere before `--`
// wins over everything else (help first); any other word that starts with `-` before `--` is a
// usage error, except `-` itself, which is a path. Words after `--` are paths whatever they are.
// A relative path is taken against `cwd`; an empty word is refused.
LaunchArgs parse_launch_args(const std::vector<std::string>& words, std::string_view cwd);

// The text that --help prints.
std::string launch_usage();

}  // namespace tolva::shell
