// Column widths fitted to the text written in each column.
//
// Width measure: every line of a cell (text split at line feeds) is measured in pixels of the
// default font, Calibri 11 pt at 96 dpi: printable ASCII characters by their advance widths,
// East Asian wide and full-width characters and characters outside the Basic Multilingual Plane
// (mostly emoji) at 15 px, every other character at 8 px. A column is as wide as its widest line
// plus 7 px of cell padding, turned into Excel's width unit (characters of a 7-px digit plus 5 px
// of cell margin) and capped at Excel's maximum of 255 characters. Columns whose text is all empty
// keep the default width.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace tolva::xlsx {

inline constexpr double kMaxColumnWidth = 255.0;

// Width in pixels of the widest line of `text`.
std::uint64_t text_pixel_width(std::string_view text);

// Excel's column width for a column whose widest line is `pixels` wide.
double column_width_for_pixels(std::uint64_t pixels);

class ColumnFit {
 public:
  void add(std::uint16_t column, std::string_view text);

  // (column, width) for every column that holds text, in column order.
  std::vector<std::pair<std::uint16_t, double>> widths() const;

 private:
  std::vector<std::uint64_t> pixels_;  // widest line per column
};

}  // namespace tolva::xlsx
