#include "command_args.h"

#include <optional>
#include <string_view>

#include "args.h"

namespace tolva {
namespace {

// Assigns a decoded value or leaves the failure in `error`; later calls do nothing once one failed.
class Sequence {
 public:
  template <class T, class U>
  void take(Result<T> decoded, U& target) {
    if (error_) return;
    if (!decoded) {
      error_ = std::move(decoded).take_error();
      return;
    }
    target = std::move(decoded).value();
  }
  bool failed() const { return error_.has_value(); }
  Error error() && { return std::move(*error_); }

 private:
  std::optional<Error> error_;
};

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
  if (member == nullptr || member->is_null()) return XlsxLabels{};
  auto fields = string_record(d, "labels", *member,
                              {"fileName", "fileStem", "result", "imagePrefix"}, "XlsxLabels");
  if (!fields) return std::move(fields).take_error();
  return XlsxLabels{std::move(fields->at(0)), std::move(fields->at(1)), std::move(fields->at(2)),
                    std::move(fields->at(3))};
}

// A flag that is absent or null for its default.
Result<bool> flag(const ArgDecoder& d, std::string_view key, bool fallback) {
  const Json* member = d.find(key);
  if (member == nullptr || member->is_null()) return fallback;
  if (!member->is_boolean()) return d.wrong_type(key, *member, "a boolean");
  return member->get<bool>();
}

// maxAttempts: absent or null for the default of 3, else a whole number from 1 to 10.
Result<unsigned> decode_attempts(const ArgDecoder& d) {
  const Json* member = d.find("maxAttempts");
  if (member == nullptr || member->is_null()) return 3u;
  constexpr const char* kExpected = "a whole number from 1 to 10";
  if (!member->is_number_unsigned()) return d.wrong_type("maxAttempts", *member, kExpected);
  auto n = member->get<std::uint64_t>();
  if (n < 1 || n > 10) return d.wrong_type("maxAttempts", *member, kExpected);
  return static_cast<unsigned>(n);
}

// options: absent or null for none; else an object of the members below, each optional (null
// counts as absent). Any other member or value is refused.
Result<UploadOptions> decode_options(const ArgDecoder& d) {
  const Json* member = d.find("options");
  UploadOptions out;
  if (member == nullptr || member->is_null()) return out;
  if (!member->is_object()) return d.wrong_type("options", *member, "an object or null");
  auto refuse = [&d](const std::string& field, const std::string& why) {
    return d.invalid("options", why + " in field `" + field + "` of UploadOptions");
  };
  for (const auto& [field, value] : member->items()) {
    if (value.is_null()) continue;
    if (field == "expiration") {
      if (!value.is_string() || !is_expiration(value.get<std::string>()))
        return refuse(field, "invalid value " + to_json_text(value) +
                                 ", expected one of PT5M, PT15M, PT30M, PT1H, PT3H, PT6H, PT12H, "
                                 "P1D to P6D, P1W to P3W, P1M to P6M, P1Y");
      out.expiration = value.get<std::string>();
    } else if (field == "nsfw") {
      if (!value.is_boolean())
        return refuse(field, "invalid value " + to_json_text(value) + ", expected a boolean");
      out.nsfw = value.get<bool>();
    } else if (field == "width") {
      bool whole = value.is_number_integer();  // signed when built in code, not parsed
      auto n = whole ? value.get<std::int64_t>() : 0;
      if (!whole || n < kMinWidth || n > kMaxWidth)
        return refuse(field, "invalid value " + to_json_text(value) +
                                 ", expected a whole number from 16 to 10000");
      out.width = static_cast<unsigned>(n);
    } else if (field == "title" || field == "tags" || field == "description") {
      if (!value.is_string())
        return refuse(field, "invalid value " + to_json_text(value) + ", expected a string");
      auto& target = field == "title" ? out.title : field == "tags" ? out.tags : out.description;
      target = value.get<std::string>();
    } else {
      return d.invalid("options", "unknown field `" + field + "` in UploadOptions");
    }
  }
  return out;
}

Result<bool> decode_keep_location(const ArgDecoder& d) {
  const Json* member = d.find("keepLocation");
  if (member == nullptr || member->is_null()) return false;
  if (!member->is_boolean()) return d.wrong_type("keepLocation", *member, "a boolean or null");
  return member->get<bool>();
}

}  // namespace

Result<UploadArgs> decode_upload_args(const Json& args) {
  ArgDecoder d("upload_image", args);
  UploadArgs out;
  Sequence s;
  // An address upload may leave filePath out (or null, or empty); a file upload needs it.
  s.take(d.optional_string("sourceUrl"), out.source_url);
  if (out.source_url) {
    std::optional<std::string> file_path;
    s.take(d.optional_string("filePath"), file_path);
    out.file_path = file_path.value_or("");
  } else {
    s.take(d.string("filePath"), out.file_path);
  }
  s.take(d.string("apiUrl"), out.api_url);
  s.take(d.string("apiKey"), out.api_key);
  s.take(d.optional_string("albumId"), out.album_id);
  s.take(d.boolean("isGuest"), out.is_guest);
  s.take(d.optional_string("requestId"), out.request_id);
  s.take(decode_attempts(d), out.max_attempts);
  s.take(d.optional_boolean("reportStart", false), out.report_start);
  s.take(decode_options(d), out.options);
  s.take(decode_keep_location(d), out.keep_location);
  s.take(d.optional_string("accountId"), out.account_id);
  s.take(d.optional_string("accountName"), out.account_name);
  s.take(flag(d, "history", true), out.history);
  s.take(flag(d, "skipUploaded", false), out.skip_uploaded);
  if (s.failed()) return std::move(s).error();
  if (out.source_url.has_value() == !out.file_path.empty())
    return d.invalid(out.source_url ? "sourceUrl" : "filePath",
                     "exactly one of `filePath` (not empty) and `sourceUrl` must be given");
  return out;
}

Result<CancelUploadArgs> decode_cancel_upload_args(const Json& args) {
  ArgDecoder d("cancel_upload", args);
  CancelUploadArgs out;
  Sequence s;
  s.take(d.string("requestId"), out.request_id);
  if (s.failed()) return std::move(s).error();
  return out;
}

Result<ExpandArgs> decode_expand_args(const Json& args) {
  ArgDecoder d("expand_image_paths", args);
  ExpandArgs out;
  Sequence s;
  s.take(d.string_list("paths"), out.paths);
  s.take(d.optional_boolean("grouped", false), out.grouped);
  if (s.failed()) return std::move(s).error();
  return out;
}

Result<ExportTxtArgs> decode_export_txt_args(const Json& args) {
  ArgDecoder d("export_txt", args);
  ExportTxtArgs out;
  Sequence s;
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
  Sequence s;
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
