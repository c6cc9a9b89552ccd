/*
 * Supplies for_each_cell with file stems and with the layout choice, where every mode other than
 * exactly "horizontal" means vertical.
 */
#include "layout.h"

#include "../paths.h"
#include "../utf8.h"

namespace tolva::xlsx {

std::string_view file_stem(std::string_view file_name) {
  auto name = paths::file_name(file_name);
  if (!name) return file_name;
  std::string_view stem = paths::stem_of_name(*name);
  return is_valid_utf8(stem) ? stem : file_name;
}

bool is_horizontal(const ExportXlsxArgs& args) {
  return args.mode == "horizontal";
}

}  // namespace tolva::xlsx
