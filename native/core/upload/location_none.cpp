// Builds without a metadata library (Windows, for now) send every file as it is.
#include "location.h"

namespace tolva {

Result<std::optional<std::string>> without_location(const fs::ReadFile&) {
  return std::optional<std::string>{};
}

bool removes_location() {
  return false;
}

}  // namespace tolva
