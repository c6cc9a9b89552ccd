/*
 * Orders paths by wide-character keys made from their last components, each converted once and
 * kept beside its path while sorting.
 */
#include <windows.h>

#include <algorithm>
#include <string_view>

#include "core/fs/win32.h"
#include "natural_order.h"

namespace tolva::cli {
namespace {

constexpr DWORD kFlags = LINGUISTIC_IGNORECASE | LINGUISTIC_IGNOREDIACRITIC | NORM_IGNOREWIDTH |
                         NORM_IGNOREKANATYPE | SORT_DIGITSASNUMBERS;

// A name that does not convert to UTF-16 gets an empty key; its path is still kept.
std::wstring name_part(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return fs::widen(name).value_or(std::wstring());
}

}  // namespace

// The user's locale through CompareStringEx: case, accents, width and kana type ignored, digit
// runs compared by value.
void sort_naturally(std::vector<std::string>& paths) {
  std::vector<std::pair<std::wstring, std::string>> keyed;
  keyed.reserve(paths.size());
  // The path's text is moved when the pair is built, after name_part has read it, whatever the
  // order of the arguments.
  for (auto& path : paths) keyed.emplace_back(name_part(path), std::move(path));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    // A failed comparison returns 0 and so counts as not less.
    return CompareStringEx(LOCALE_NAME_USER_DEFAULT, kFlags, a.first.data(),
                           static_cast<int>(a.first.size()), b.first.data(),
                           static_cast<int>(b.first.size()), nullptr, nullptr, 0) == CSTR_LESS_THAN;
  });
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = std::move(keyed[i].second);
}

}  // namespace tolva::cli
