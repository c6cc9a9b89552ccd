#include "command_args.h"

#include <string_view>

#include "args.h"

namespace tolva {
namespace {

// A record given as an object that holds each named member as a string (other members are
// ignored); any other shape is refused with the record's key named.
// `take`: `value` is the caller's to change, and its strings are moved out.
Result<std::vector<std::string>> string_record(const ArgDecoder& d, std::string_view key,
                                               const Json& value,
                                               const std::vector<std::string_view>& members,
                                               std::string_view record, bool take = false) {
  if (!value.is_object())
    return d.wrong_type(key, value, std::string("an object ") + std::string(record));
  std::vector<std::string> out;
  out.reserve(members.size());
  for (std::string_view member : members) {
    auto it = value.find(std::string(member));
    if (it == value.end()) {
      return d.invalid(key, std::string("missing field `") + std::string(member) + "` in " +
                                std::string(record));
    }
    if (!it->is_string()) {
      return d.invalid(key, "invalid type: " + json_type_name(*it) + " in field `" +
                                std::string(member) + "` of " + std::string(record) +
                                ", expected a string");
    }
    if (take)
      out.push_back(std::move(const_cast<Json&>(*it).get_ref<std::string&>()));
    else
      out.push_back(it->get<std::string>());
  }
  return out;
}

Result<std::vector<ExportItem>> decode_items(const ArgDecoder& d, bool take) {
  auto member = d.require("items");
  if (!member) return std::move(member).take_error();
  const Json& list = **member;
  if (!list.is_array()) return d.wrong_type("items", list, "an array of ExportItem");
  std::vector<ExportItem> items;
  items.reserve(list.size());
  for (const Json& entry : list) {
    auto fields = string_record(d, "items", entry, {"fileName", "url"}, "ExportItem", take);
    if (!fields) return std::move(fields).take_error();
    items.push_back({std::move(fields->at(0)), std::move(fields->at(1))});
  }
  return items;
}

Result<XlsxLabels> decode_labels(const ArgDecoder& d) {
  const Json* member = d.find("labels");
  // Labels are all or nothing: without the object the defaults apply, but an object that is given
  // must hold all four members, as nothing is filled in from the defaults.
  if (member == nullptr || member->is_null()) return XlsxLabels{};
  auto fields = string_record(d, "labels", *member,
                              {"fileName", "fileStem", "result", "imagePrefix"}, "XlsxLabels");
  if (!fields) return std::move(fields).take_error();
  return XlsxLabels{std::move(fields->at(0)), std::move(fields->at(1)), std::move(fields->at(2)),
                    std::move(fields->at(3))};
}

}  // namespace

Result<ExpandArgs> decode_expand_args(const Json& args) {
  ArgDecoder d("expand_image_paths", args);
  ExpandArgs out;
  ArgSequence s;
  s.take(d.string_list("paths"), out.paths);
  s.take(d.optional_boolean("grouped", false), out.grouped);
  if (s.failed()) return std::move(s).error();
  return out;
}

Result<ExportTxtArgs> decode_export_txt_args(const Json& args) {
  ArgDecoder d("export_txt", args);
  ExportTxtArgs out;
  ArgSequence s;
  s.take(d.string("path"), out.path);
  s.take(d.string("content"), out.content);
  if (s.failed()) return std::move(s).error();
  return out;
}

namespace {

// `take`: `args` is the caller's to change (see the overload for an rvalue).
Result<ExportXlsxArgs> decode_xlsx(const Json& args, bool take) {
  ArgDecoder d("export_xlsx", args);
  ExportXlsxArgs out;
  ArgSequence s;
  s.take(d.string("path"), out.path);
  s.take(d.string("mode"), out.mode);
  s.take(d.whole_number("perRow"), out.per_row);
  s.take(decode_items(d, take), out.items);
  s.take(decode_labels(d), out.labels);
  s.take(d.boolean("isRtl"), out.is_rtl);
  if (s.failed()) return std::move(s).error();
  return out;
}

}  // namespace

Result<ExportXlsxArgs> decode_export_xlsx_args(const Json& args) {
  return decode_xlsx(args, false);
}

Result<ExportXlsxArgs> decode_export_xlsx_args(Json&& args) {
  return decode_xlsx(args, true);  // args is this call's own: its strings may be moved out
}

}  // namespace tolva
