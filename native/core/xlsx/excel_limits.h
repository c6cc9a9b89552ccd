// The limits Excel puts on a cell, checked before anything reaches the workbook writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva::xlsx {

inline constexpr std::uint64_t kMaxRow = 1'048'575;  // counted from 0
inline constexpr std::uint64_t kMaxColumn = 16'383;
inline constexpr std::size_t kMaxStringUnits = 32'767;  // UTF-16 code units, as Excel counts

inline constexpr const char* kRowColumnLimitText =
    "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
inline constexpr const char* kStringLimitText =
    "String exceeds Excel's limit of 32,767 characters.";

// The length of UTF-8 text in UTF-16 code units: one per character, two for a character outside
// the Basic Multilingual Plane.
std::size_t utf16_length(std::string_view utf8);

// Why Excel would refuse this cell, or nothing when it takes it. The position is checked first.
std::optional<std::string> cell_refusal(std::uint64_t row, std::uint64_t column,
                                        std::string_view text);

}  // namespace tolva::xlsx
