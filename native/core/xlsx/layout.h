// The two workbook layouts as a sequence of cells, in writing order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "../command_args.h"

namespace tolva::xlsx {

enum class CellStyle { caption, highlight, result_caption, plain };

struct Cell {
  std::uint64_t row;
  std::uint64_t column;
  std::string_view text;  // valid during the call only
  CellStyle style;
};

inline constexpr std::uint64_t kMaxBlockSize = 20;
inline constexpr std::uint64_t kBlockRows = 5;

// The final name component's text before its last dot; the whole name when there is no final
// component or the stem is not valid UTF-8.
std::string_view file_stem(std::string_view file_name);

bool is_horizontal(const ExportXlsxArgs& args);

// Calls `emit(const Cell&)` for every cell of the chosen layout until it returns false; returns
// false when stopped that way.
template <class Emit>
bool for_each_cell(const ExportXlsxArgs& args, Emit&& emit) {
  const XlsxLabels& labels = args.labels;
  const auto& items = args.items;
  if (!is_horizontal(args)) {
    if (!emit(Cell{0, 0, labels.file_name, CellStyle::caption})) return false;
    if (!emit(Cell{0, 1, labels.file_stem, CellStyle::caption})) return false;
    if (!emit(Cell{0, 2, labels.result, CellStyle::caption})) return false;
    std::uint64_t row = 1;
    for (const ExportItem& item : items) {
      if (!emit(Cell{row, 0, item.file_name, CellStyle::plain})) return false;
      if (!emit(Cell{row, 1, file_stem(item.file_name), CellStyle::plain})) return false;
      if (!emit(Cell{row, 2, item.url, CellStyle::plain})) return false;
      ++row;
    }
    return true;
  }

  std::string header = labels.image_prefix;
  std::uint64_t base = 0;
  for (std::size_t next = 0; next < items.size(); base += kBlockRows) {
    std::uint64_t left = items.size() - next;
    std::uint64_t block = args.per_row == 0 ? 1 : std::min({args.per_row, kMaxBlockSize, left});
    if (!emit(Cell{base, 0, "", CellStyle::plain})) return false;
    for (std::uint64_t j = 1; j <= block; ++j) {
      header.resize(labels.image_prefix.size());
      header += std::to_string(j);
      if (!emit(Cell{base, j, header, CellStyle::caption})) return false;
    }
    if (!emit(Cell{base + 1, 0, labels.file_name, CellStyle::caption})) return false;
    for (std::uint64_t j = 1; j <= block; ++j) {
      if (!emit(Cell{base + 1, j, items[next + j - 1].file_name, CellStyle::highlight}))
        return false;
    }
    if (!emit(Cell{base + 2, 0, labels.file_stem, CellStyle::caption})) return false;
    for (std::uint64_t j = 1; j <= block; ++j) {
      if (!emit(Cell{base + 2, j, file_stem(items[next + j - 1].file_name), CellStyle::highlight}))
        return false;
    }
    if (!emit(Cell{base + 3, 0, labels.result, CellStyle::result_caption})) return false;
    for (std::uint64_t j = 1; j <= block; ++j) {
      if (!emit(Cell{base + 3, j, items[next + j - 1].url, CellStyle::plain})) return false;
    }
    next += block;
  }
  return true;
}

}  // namespace tolva::xlsx
