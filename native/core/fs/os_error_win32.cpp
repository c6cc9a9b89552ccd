#include <cstring>

#include "../os_error.h"

namespace tolva {

// The C runtime's errno values (a stream that failed to open, say); the Win32 functions' own codes
// are described by fs::win32_error_text.
std::string os_error_text(int code) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, code) != 0) buffer[0] = '\0';
  return std::string(buffer[0] ? buffer : "Unknown error") + " (os error " + std::to_string(code) +
         ")";
}

}  // namespace tolva
