#include "workbook.h"

#include <xlsxwriter.h>

#include <cerrno>
#include <string>

#include "../os_error.h"
#include "scratch_files.h"

namespace tolva::xlsx {
namespace {

// Errors whose cause is the file system; errno then says what went wrong.
bool is_file_system_error(lxw_error error) {
  switch (error) {
    case LXW_ERROR_CREATING_XLSX_FILE:
    case LXW_ERROR_CREATING_TMPFILE:
    case LXW_ERROR_READING_TMPFILE:
    case LXW_ERROR_ZIP_FILE_OPERATION:
    case LXW_ERROR_ZIP_FILE_ADD:
    case LXW_ERROR_ZIP_CLOSE:
      return true;
    default:
      return false;
  }
}

// A spreadsheet program reads "_xHHHH_" in a text as the character U+HHHH. The library writes
// other control characters in that form itself, but leaves such sequences of the text as they
// are, so the text's own have to be escaped here.
bool starts_escape(std::string_view text, std::size_t at) {
  auto hex = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  if (at + 7 > text.size() || text[at] != '_' || text[at + 1] != 'x' || text[at + 6] != '_')
    return false;
  return hex(text[at + 2]) && hex(text[at + 3]) && hex(text[at + 4]) && hex(text[at + 5]);
}

// U+FFFE or U+FFFF (EF BF BE, EF BF BF) at `at`.
bool is_noncharacter_ffxx(std::string_view text, std::size_t at) {
  return at + 2 < text.size() && text[at] == '\xEF' && text[at + 1] == '\xBF' &&
         (text[at + 2] == '\xBE' || text[at + 2] == '\xBF');
}

Error writer_error(lxw_error error, int saved_errno) {
  if (is_file_system_error(error) && saved_errno != 0) return fail(os_error_text(saved_errno));
  return fail(lxw_strerror(error));
}

}  // namespace

void Workbook::release(lxw_workbook* workbook) {
  lxw_workbook_free(workbook);
  close_scratch_files();
}

Result<Workbook> Workbook::create(const std::string& package_path,
                                  const std::string& scratch_folder) {
  LibraryQuiet quiet;
  std::string folder = scratch_folder;  // the library takes a mutable C string
  lxw_workbook_options options{};
  options.tmpdir = folder.data();
  // Each row goes to the worksheet's scratch file once the next row begins, its texts inline: no
  // table of shared strings to search per cell, and memory that does not grow with the rows.
  // The layouts write their rows in order, so no cell is refused for a row already written out.
  // Only where the scratch files the library leaves open are closed here.
  options.constant_memory = scratch_files_closed_here() ? 1 : 0;
  // Watched from here: the rows are written out while the cells are added.
  watch_scratch_writes();
  lxw_workbook* workbook = workbook_new_opt(package_path.c_str(), &options);
  if (!workbook) return writer_error(LXW_ERROR_MEMORY_MALLOC_FAILED, 0);
  Workbook owned(workbook, nullptr);
  owned.worksheet_ = workbook_add_worksheet(workbook, nullptr);
  if (!owned.worksheet_) return writer_error(LXW_ERROR_MEMORY_MALLOC_FAILED, 0);
  return owned;
}

void Workbook::set_right_to_left() {
  worksheet_right_to_left(worksheet_);
}

Format Workbook::add_format(const FormatSpec& spec) {
  lxw_format* format = workbook_add_format(workbook_.get());
  if (!format) return Format();  // the library then writes the cell unstyled
  if (spec.thin_border) format_set_border(format, LXW_BORDER_THIN);
  if (spec.bold) format_set_bold(format);
  if (spec.yellow_fill) {
    format_set_pattern(format, LXW_PATTERN_SOLID);
    format_set_bg_color(format, 0xFFFF00);
  }
  return Format(format);
}

Result<void> Workbook::write_text(std::uint32_t row, std::uint16_t column, std::string_view text,
                                  Format format) {
  text_.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0') {
      text_ += "_x0000_";  // would cut the library's C string short
    } else if (is_noncharacter_ffxx(text, i)) {
      // U+FFFE and U+FFFF are not characters XML may hold, and the library writes them raw.
      text_ += text[i + 2] == '\xBE' ? "_xFFFE_" : "_xFFFF_";
      i += 2;
    } else if (starts_escape(text, i)) {
      text_ += "_x005F_";  // the underscore's own escape: the rest then reads as plain text
    } else {
      text_ += text[i];
    }
  }
  LibraryQuiet quiet;
  lxw_error error = worksheet_write_string(worksheet_, row, column, text_.c_str(), format.handle_);
  if (error != LXW_NO_ERROR) return writer_error(error, 0);
  return {};
}

Result<void> Workbook::set_column_width(std::uint16_t column, double width) {
  LibraryQuiet quiet;
  lxw_error error = worksheet_set_column(worksheet_, column, column, width, nullptr);
  if (error != LXW_NO_ERROR) return writer_error(error, 0);
  return {};
}

Result<void> Workbook::save() && {
  LibraryQuiet quiet;
  errno = 0;
  lxw_error error = workbook_close(workbook_.release());  // frees the workbook in every case
  int saved_errno = errno;
  close_scratch_files();
  if (error != LXW_NO_ERROR) return writer_error(error, saved_errno);
  // The package was written from a part cut short.
  if (int code = failed_scratch_write(); code != 0) return fail(os_error_text(code));
  return {};
}

}  // namespace tolva::xlsx
