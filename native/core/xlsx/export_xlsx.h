// export_xlsx: writes the results as an .xlsx workbook in the vertical or horizontal layout.
#pragma once

#include "../command_args.h"
#include "../result.h"

namespace tolva {

Result<void> export_xlsx(const ExportXlsxArgs& args);

}  // namespace tolva
