// Any bytes as the installation settings file, read through the real file reader (the bytes sit in
// an in-memory file named by its /proc/self/fd path). The reader succeeds exactly when the bytes
// are one JSON object, naming no key twice, whose guestUploadUrl and guestApiKey are strings with
// something besides white space; then it gives back those two strings unchanged. Otherwise its
// failure text names the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/settings.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

struct MemoryFile {
  int fd = -1;
  std::string path;
  MemoryFile() {
    fd = memfd_create("settings.json", 0);
    check(fd >= 0);
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~MemoryFile() { close(fd); }
  void hold(std::string_view bytes) {
    check(ftruncate(fd, 0) == 0);
    check(pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()));
  }
};

bool usable(const tolva::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return false;
  return it->get<std::string>().find_first_not_of(" \t\r\n") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  file.hold(bytes);

  auto read = tolva::read_settings_file(file.path);
  auto parsed = tolva::parse_json_strict(bytes);
  bool expected = parsed && parsed->is_object() && usable(*parsed, "guestUploadUrl") &&
                  usable(*parsed, "guestApiKey");
  check(static_cast<bool>(read) == expected);
  if (read) {
    check(read->upload_url == (*parsed)["guestUploadUrl"].get<std::string>());
    check(read->api_key == (*parsed)["guestApiKey"].get<std::string>());
  } else {
    check(read.error().starts_with("Guest upload is not configured: settings file " + file.path +
                                   ": "));
  }
  return 0;
}
