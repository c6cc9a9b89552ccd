// Any bytes as the argument object of each command: decoding either succeeds or fails with the
// documented failure text; it never crashes and never leaves a half-decoded value behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/command_args.h"

namespace {

void check_failure_text(const std::string& text, std::string_view command) {
  std::string lead = "invalid args `";
  std::string mid = "` for command `" + std::string(command) + "`: ";
  if (text.rfind(lead, 0) != 0 || text.find(mid) == std::string::npos) std::abort();
}

template <class Decoded>
void run(const tolva::Json& args, tolva::Result<Decoded> (*decode)(const tolva::Json&),
         std::string_view command) {
  auto decoded = decode(args);
  if (!decoded) check_failure_text(decoded.error(), command);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = tolva::parse_json_strict(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed) return 0;
  run(*parsed, &tolva::decode_upload_args, "upload_image");
  run(*parsed, &tolva::decode_expand_args, "expand_image_paths");
  run(*parsed, &tolva::decode_export_txt_args, "export_txt");
  run(*parsed, &tolva::decode_export_xlsx_args, "export_xlsx");
  return 0;
}
