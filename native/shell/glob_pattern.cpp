/*
 * Builds the pattern byte by byte, using brackets both to match either case and to strip a
 * wildcard of its meaning.
 */
#include "glob_pattern.h"

namespace tolva::shell {

std::string extension_glob(std::string_view extension) {
  if (extension.starts_with('.')) extension.remove_prefix(1);
  std::string glob = "*.";
  for (char c : extension) {
    if (c >= 'a' && c <= 'z') {
      glob.append({'[', c, static_cast<char>(c - 'a' + 'A'), ']'});
    } else if (c >= 'A' && c <= 'Z') {
      glob.append({'[', static_cast<char>(c - 'A' + 'a'), c, ']'});
    } else if (c == '*' || c == '?' || c == '[') {
      glob.append({'[', c, ']'});
    } else {
      // Digits pass through unchanged: "mp3" gives "*.[mM][pP]3".
      glob.push_back(c);
    }
  }
  return glob;
}

}  // namespace tolva::shell
