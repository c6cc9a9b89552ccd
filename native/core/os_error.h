// The system's description of an operating-system error:
//   "{message text} (os error {code})"
#pragma once

#include <string>

namespace tolva {

std::string os_error_text(int code);

}  // namespace tolva
