#include "json.h"

#include <set>
#include <string>
#include <vector>

namespace tolva {

Result<Json> parse_json_strict(std::string_view text) {
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  auto on_event = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      default:
        break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), on_event, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("not a single well-formed JSON value");
  if (duplicate) return fail("an object names the same key twice");
  return value;
}

std::string json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_integer:
      return "negative integer";
    case Json::value_t::number_float:
      return "floating-point number";
    default:
      return "binary value";
  }
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolva
