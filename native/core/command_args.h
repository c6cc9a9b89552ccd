// The argument records of the local-file commands (expand_image_paths, export_txt, export_xlsx)
// and their decoders, in the fixed decoding order. The upload's are in upload/upload_args.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json.h"
#include "result.h"

namespace tolva {

struct ExpandArgs {
  std::vector<std::string> paths;
  bool grouped = false;  // answer as group_by_folder does
};

struct ExportTxtArgs {
  std::string path;
  std::string content;
};

struct ExportItem {
  std::string file_name;
  std::string url;
};

struct XlsxLabels {
  std::string file_name = "Original Filename";
  std::string file_stem = "Filename (No Ext)";
  std::string result = "Link / Embed Code";
  std::string image_prefix = "Image ";
};

struct ExportXlsxArgs {
  std::string path;
  std::string mode;
  std::uint64_t per_row = 0;
  std::vector<ExportItem> items;
  XlsxLabels labels;  // the defaults when `labels` is absent or null
  bool is_rtl = false;
};

Result<ExpandArgs> decode_expand_args(const Json& args);
Result<ExportTxtArgs> decode_export_txt_args(const Json& args);
Result<ExportXlsxArgs> decode_export_xlsx_args(const Json& args);
// The same, taking the texts out of `args` instead of copying them: a workbook's items are
// megabytes of them. `args` is left with empty strings where they were.
Result<ExportXlsxArgs> decode_export_xlsx_args(Json&& args);

}  // namespace tolva
