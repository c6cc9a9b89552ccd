#include "os_error.h"

#include <cstring>

namespace tolva {

std::string os_error_text(int code) {
  char buffer[256];
  buffer[0] = '\0';
  // GNU strerror_r may return a static string instead of filling the buffer.
#if defined(__GLIBC__) && defined(_GNU_SOURCE)
  const char* text = strerror_r(code, buffer, sizeof buffer);
#else
  const char* text = strerror_r(code, buffer, sizeof buffer) == 0 ? buffer : "Unknown error";
#endif
  return std::string(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace tolva
