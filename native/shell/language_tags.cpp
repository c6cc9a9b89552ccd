/*
 * Converts POSIX locale names into language tags, keeping the caller's order and dropping names
 * that cannot form a tag.
 */
#include "language_tags.h"

#include <algorithm>

namespace tolva::shell {
namespace {

bool is_tag_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const std::string& name : locale_names) {
    std::string_view base = name;
    base = base.substr(0, base.find_first_of(".@"));  // language[_territory][.codeset][@modifier]
    if (base.empty() || base == "C" || base == "POSIX") continue;
    std::string tag(base);
    std::replace(tag.begin(), tag.end(), '_', '-');
    // Refuses leftovers such as "_DE", which has become "-DE" by now.
    if (!std::all_of(tag.begin(), tag.end(), is_tag_char) || tag.front() == '-' ||
        tag.back() == '-')
      continue;
    // "de_DE.UTF-8" and "de_DE" both give "de-DE", so the second is dropped here.
    if (std::find(tags.begin(), tags.end(), tag) == tags.end()) tags.push_back(std::move(tag));
  }
  return tags;
}

}  // namespace tolva::shell
