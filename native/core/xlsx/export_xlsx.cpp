#include "export_xlsx.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "../fs/replace_file.h"
#include "column_fit.h"
#include "excel_limits.h"
#include "layout.h"
#include "workbook.h"

namespace tolva {
namespace {

using xlsx::Cell;
using xlsx::CellStyle;

Error save_failure(const std::string& reason) {
  return fail(ErrorCode::export_failed, "Failed to save Excel: " + reason);
}

std::optional<std::string> first_refused_cell(const ExportXlsxArgs& args) {
  std::optional<std::string> refusal;
  xlsx::for_each_cell(args, [&refusal](const Cell& cell) {
    refusal = xlsx::cell_refusal(cell.row, cell.column, cell.text);
    return !refusal;
  });
  return refusal;
}

}  // namespace

Result<void> export_xlsx(const ExportXlsxArgs& args) {
  // Every cell is checked before anything is built, so a refused cell costs no workbook and leaves
  // the file system untouched.
  if (auto refusal = first_refused_cell(args))
    return fail(ErrorCode::args_invalid, std::move(*refusal));

  // The package goes to a new file beside the target and replaces the target only when complete.
  auto file = fs::ReplaceFile::begin(args.path);
  if (!file) return save_failure(file.error());
  auto workbook = xlsx::Workbook::create(file->temp_path(), file->folder());
  if (!workbook) return save_failure(workbook.error());

  if (args.is_rtl) workbook->set_right_to_left();
  std::array<xlsx::Format, 4> formats;
  formats[static_cast<int>(CellStyle::caption)] =
      workbook->add_format({.bold = true, .yellow_fill = true});
  formats[static_cast<int>(CellStyle::highlight)] = workbook->add_format({.yellow_fill = true});
  formats[static_cast<int>(CellStyle::result_caption)] = workbook->add_format({.bold = true});
  formats[static_cast<int>(CellStyle::plain)] = workbook->add_format({});

  xlsx::ColumnFit fit;
  std::optional<Error> refused;
  xlsx::for_each_cell(args, [&](const Cell& cell) {
    // Positions were checked above, so they fit the library's row and column types.
    auto row = static_cast<std::uint32_t>(cell.row);
    auto column = static_cast<std::uint16_t>(cell.column);
    auto written =
        workbook->write_text(row, column, cell.text, formats[static_cast<int>(cell.style)]);
    if (!written) {
      refused = std::move(written).take_error();
      return false;
    }
    fit.add(column, cell.text);
    return true;
  });
  if (refused) return std::move(*refused);

  for (auto [column, width] : fit.widths()) {
    auto set = workbook->set_column_width(column, width);
    if (!set) return set;
  }

  auto saved = std::move(*workbook).save();
  if (!saved) return save_failure(saved.error());
  auto placed = std::move(*file).commit();
  if (!placed) return save_failure(placed.error());
  return {};
}

}  // namespace tolva
