// Any bytes as the argument object of each command: the text is read as nlohmann's reader reads
// it, and decoding either succeeds or fails with the documented failure text; it never crashes and
// never leaves a half-decoded value behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/command_args.h"
#include "core/upload/upload_args.h"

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

// Equal values of equal JSON types all the way down.
bool same_value(const tolva::Json& a, const tolva::Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
      if (i.key() != j.key() || !same_value(*i, *j)) return false;
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_value(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = tolva::parse_json_strict(text);
  // The fast reader answers exactly as nlohmann's does.
  auto reference = tolva::parse_json_strict_reference(text);
  if (parsed.ok() != reference.ok()) std::abort();
  if (parsed ? !same_value(*parsed, *reference) : parsed.error() != reference.error()) std::abort();
  if (!parsed) return 0;
  run(*parsed, &tolva::decode_upload_args, "upload_image");
  run(*parsed, &tolva::decode_expand_args, "expand_image_paths");
  run(*parsed, &tolva::decode_export_txt_args, "export_txt");
  run(*parsed, &tolva::decode_export_xlsx_args, "export_xlsx");
  return 0;
}
