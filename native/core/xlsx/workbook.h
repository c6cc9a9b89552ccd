// A small owning layer over libxlsxwriter: one workbook with one worksheet, its formats, text
// cells, column widths and the save. The library's handles never leave this layer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "../c_handle.h"
#include "../result.h"

struct lxw_workbook;
struct lxw_worksheet;
struct lxw_format;

namespace tolva::xlsx {

struct FormatSpec {
  bool bold = false;
  bool yellow_fill = false;  // solid #FFFF00
  bool thin_border = true;   // all four sides
};

// Owned by its workbook; valid until the workbook is saved or dropped.
class Format {
 public:
  Format() = default;

 private:
  friend class Workbook;
  explicit Format(lxw_format* handle) : handle_(handle) {}
  lxw_format* handle_ = nullptr;
};

class Workbook {
 public:
  // A workbook that will be packed into `package_path` when saved, with one worksheet of the
  // default name ("Sheet1"), whose cells are written row by row: a cell of a row before the
  // current one is refused. The library stages the worksheet's rows as they are written (POSIX),
  // and each part of the package while saving, in unnamed scratch files in `scratch_folder`; it
  // does not check those writes, so save() looks for the error a failed write leaves and fails
  // then instead of keeping a package with a part cut short.
  static Result<Workbook> create(const std::string& package_path,
                                 const std::string& scratch_folder);

  void set_right_to_left();
  Format add_format(const FormatSpec& spec);
  // Writes a text cell (never a number, formula or link) that a spreadsheet program shows exactly
  // as given, NUL characters and "_xHHHH_" sequences included; an empty text gives a styled blank.
  Result<void> write_text(std::uint32_t row, std::uint16_t column, std::string_view text,
                          Format format);
  Result<void> set_column_width(std::uint16_t column, double width);

  // Packs the workbook into its file and releases it; the failure text is the reason alone, with
  // the system's description for a file-system error.
  Result<void> save() &&;

 private:
  // Frees the library's workbook and closes the scratch files it staged its parts in.
  static void release(lxw_workbook* workbook);
  explicit Workbook(lxw_workbook* workbook, lxw_worksheet* worksheet)
      : workbook_(workbook), worksheet_(worksheet) {}

  CHandle<lxw_workbook, release> workbook_;
  lxw_worksheet* worksheet_;  // owned by the workbook
  std::string text_;          // the cell text being written, escaped, as the library takes it
};

}  // namespace tolva::xlsx
