#include "args.h"

namespace tolva {

const Json* ArgDecoder::find(std::string_view key) const {
  // Arguments that are not an object count as having no members, so a required key is then
  // reported as missing.
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

Result<const Json*> ArgDecoder::require(std::string_view key) const {
  const Json* member = find(key);
  if (member == nullptr) return missing(key);
  return member;
}

Error ArgDecoder::invalid(std::string_view key, std::string_view reason) const {
  std::string text = "invalid args `";
  text.append(key)
      .append(for_operation() ? "` for operation `" : "` for command `")
      .append(command_)
      .append("`: ")
      .append(reason);
  return fail(ErrorCode::args_invalid, std::move(text));
}

Error ArgDecoder::missing(std::string_view key) const {
  if (for_operation()) return invalid(key, "missing");
  std::string reason = "command " + command_ + " missing required key ";
  reason.append(key);
  return invalid(key, reason);
}

Error ArgDecoder::wrong_type(std::string_view key, const Json& found,
                             std::string_view expected) const {
  if (for_operation()) {
    std::string reason = "expected ";
    reason.append(expected).append(", found ").append(json_type_name(found));
    return invalid(key, reason);
  }
  std::string reason = "invalid type: " + json_type_name(found);
  if (found.is_number()) reason += " `" + to_json_text(found) + "`";
  reason += ", expected ";
  reason.append(expected);
  return invalid(key, reason);
}

Result<std::string> ArgDecoder::string(std::string_view key) const {
  auto member = require(key);
  if (!member) return std::move(member).take_error();
  if (!(*member)->is_string()) return wrong_type(key, **member, "a string");
  return (*member)->get<std::string>();
}

Result<bool> ArgDecoder::boolean(std::string_view key) const {
  auto member = require(key);
  if (!member) return std::move(member).take_error();
  if (!(*member)->is_boolean()) return wrong_type(key, **member, "a boolean");
  return (*member)->get<bool>();
}

Result<bool> ArgDecoder::optional_boolean(std::string_view key, bool otherwise) const {
  const Json* member = find(key);
  if (member == nullptr || member->is_null()) return otherwise;
  if (!member->is_boolean())
    return wrong_type(key, *member, for_operation() ? "a boolean" : "true, false or null");
  return member->get<bool>();
}

Result<std::optional<std::string>> ArgDecoder::optional_string(std::string_view key) const {
  const Json* member = find(key);
  if (member == nullptr || member->is_null()) return std::optional<std::string>{};
  if (!member->is_string())
    return wrong_type(key, *member, for_operation() ? "a string" : "a string or null");
  return std::optional<std::string>{member->get<std::string>()};
}

Result<std::vector<std::string>> ArgDecoder::string_list(std::string_view key) const {
  auto member = require(key);
  if (!member) return std::move(member).take_error();
  const Json& list = **member;
  if (!list.is_array()) return wrong_type(key, list, "an array of strings");
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const Json& item : list) {
    // One element of another type fails the whole list, and the message describes that element. An
    // empty array is valid and gives an empty list.
    if (!item.is_string()) return wrong_type(key, item, "a string as array element");
    out.push_back(item.get<std::string>());
  }
  return out;
}

Result<std::uint64_t> ArgDecoder::whole_number(std::string_view key) const {
  auto member = require(key);
  if (!member) return std::move(member).take_error();
  // The parser keeps non-negative integers without fraction or exponent as unsigned; negative
  // numbers, fractions, exponents and values past 2^64-1 all arrive as other kinds.
  if (!(*member)->is_number_unsigned())
    return wrong_type(key, **member, "a whole number from 0 to 18446744073709551615");
  return (*member)->get<std::uint64_t>();
}

}  // namespace tolva
