#include "export_xlsx.h"

namespace tolva {

// Placeholder until the workbook writer lands.
Result<void> export_xlsx(const ExportXlsxArgs& /*args*/) {
  return fail("Failed to save Excel: workbook export not available in this build");
}

}  // namespace tolva
