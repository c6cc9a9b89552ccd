/*
 * Reorders paths in place by the part after the last slash or backslash, comparing through one ICU
 * collator opened per call and closed by its handle; when it cannot be opened, the paths stay as
 * given.
 */
#include <unicode/ucol.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/c_handle.h"
#include "natural_order.h"

namespace tolva::cli {
namespace {

std::string_view name_part(std::string_view path) {
  auto slash = path.find_last_of("/\\");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Unicode collation of the default locale at primary strength, numeric ordering of digit runs.
void sort_naturally(std::vector<std::string>& paths) {
  UErrorCode status = U_ZERO_ERROR;
  CHandle<UCollator, ucol_close> collator(ucol_open("", &status));
  if (U_FAILURE(status) || !collator) return;
  ucol_setStrength(collator.get(), UCOL_PRIMARY);
  ucol_setAttribute(collator.get(), UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
  // Stable, because at primary strength names such as a.png and A.png compare equal and must stay
  // in the order they came in.
  std::stable_sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    UErrorCode s = U_ZERO_ERROR;
    std::string_view na = name_part(a), nb = name_part(b);
    return ucol_strcollUTF8(collator.get(), na.data(), static_cast<int32_t>(na.size()), nb.data(),
                            static_cast<int32_t>(nb.size()), &s) == UCOL_LESS;
  });
}

}  // namespace tolva::cli
