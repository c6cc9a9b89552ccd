#include "excel_limits.h"

namespace tolva::xlsx {

std::size_t utf16_length(std::string_view utf8) {
  std::size_t units = 0;
  for (unsigned char byte : utf8) {
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte starts a character
    if (byte >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

std::optional<std::string> cell_refusal(std::uint64_t row, std::uint64_t column,
                                        std::string_view text) {
  if (row > kMaxRow || column > kMaxColumn) return std::string(kRowColumnLimitText);
  // Every code unit takes at least one byte, so short texts need no counting.
  if (text.size() > kMaxStringUnits && utf16_length(text) > kMaxStringUnits)
    return std::string(kStringLimitText);
  return std::nullopt;
}

}  // namespace tolva::xlsx
