/*
 * Turns the JSON arguments of the upload and cancel commands into typed records, or into one
 * failure that names the member at fault. An ArgDecoder looks members up and words the failures,
 * while an ArgSequence collects each decoded value into the record. The helpers cover members with
 * a default, a range or a nested object. Rules that span two members are checked last, once every
 * single member has decoded.
 */
#include "upload_args.h"

#include <cstdint>
#include <string_view>

#include "../args.h"

namespace tolva {
namespace {

// A flag that is absent or null for its default.
Result<bool> flag(const ArgDecoder& d, std::string_view key, bool fallback) {
  const Json* member = d.find(key);
  if (member == nullptr || member->is_null()) return fallback;
  // The type is tested before the read because get<bool>() throws on any other JSON type.
  if (!member->is_boolean()) return d.wrong_type(key, *member, "a boolean");
  return member->get<bool>();
}

// maxAttempts: absent or null for the default of 3, else a whole number from 1 to 10.
Result<unsigned> decode_attempts(const ArgDecoder& d) {
  const Json* member = d.find("maxAttempts");
  if (member == nullptr || member->is_null()) return 3u;
  constexpr const char* kExpected = "a whole number from 1 to 10";
  // A parsed 3 is stored as unsigned and passes; -1 is stored as signed and 3.0 as floating point,
  // so both are refused here.
  if (!member->is_number_unsigned()) return d.wrong_type("maxAttempts", *member, kExpected);
  auto n = member->get<std::uint64_t>();
  // The range is checked on the 64-bit value, before narrowing: 4294967297 cast to a 32-bit
  // unsigned first would come out as 1 and pass.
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
  // The failure is filed under `options`, so the text itself has to name the inner field: a width
  // of 5 gives "invalid value 5, expected a whole number from 16 to 10000 in field `width` of
  // UploadOptions".
  auto refuse = [&d](const std::string& field, const std::string& why) {
    return d.invalid("options", why + " in field `" + field + "` of UploadOptions");
  };
  for (const auto& [field, value] : member->items()) {
    // Runs before the name is looked at, so a null member is skipped whatever it is called.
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
      // An unsigned value above the signed 64-bit maximum wraps to a negative one
      // (18446744073709551615 becomes -1) and falls below kMinWidth. The 0 is a filler: `whole` is
      // false then and refuses by itself.
      auto n = whole ? value.get<std::int64_t>() : 0;
      if (!whole || n < kMinWidth || n > kMaxWidth)
        return refuse(field, "invalid value " + to_json_text(value) +
                                 ", expected a whole number from 16 to 10000");
      out.width = static_cast<unsigned>(n);
    } else if (field == "title" || field == "tags" || field == "description") {
      if (!value.is_string())
        return refuse(field, "invalid value " + to_json_text(value) + ", expected a string");
      // The last arm takes whatever is neither title nor tags, so a name added to the condition
      // above needs its own arm here, or it would overwrite the description.
      auto& target = field == "title" ? out.title : field == "tags" ? out.tags : out.description;
      target = value.get<std::string>();
    } else {
      return d.invalid("options", "unknown field `" + field + "` in UploadOptions");
    }
  }
  return out;
}

// Kept apart from flag() because its failure text also names null as accepted.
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
  ArgSequence s;
  // An address upload may leave filePath out (or null, or empty); a file upload needs it.
  s.take(d.optional_string("sourceUrl"), out.source_url);
  if (out.source_url) {
    std::optional<std::string> file_path;
    s.take(d.optional_string("filePath"), file_path);
    // A missing or null path becomes the empty string, the form the check at the end reads as "no
    // file".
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
  // Must come before the check below, which would otherwise judge fields whose decoding failed.
  if (s.failed()) return std::move(s).error();
  // The two sides are equal when both or neither are given: both is true == true, neither is false
  // == false, while a file alone is false == true and passes. With both, sourceUrl is blamed; with
  // neither, filePath.
  if (out.source_url.has_value() == !out.file_path.empty())
    return d.invalid(out.source_url ? "sourceUrl" : "filePath",
                     "exactly one of `filePath` (not empty) and `sourceUrl` must be given");
  return out;
}

// Here requestId is required, though an upload may go without one.
Result<CancelUploadArgs> decode_cancel_upload_args(const Json& args) {
  ArgDecoder d("cancel_upload", args);
  CancelUploadArgs out;
  ArgSequence s;
  s.take(d.string("requestId"), out.request_id);
  if (s.failed()) return std::move(s).error();
  return out;
}

}  // namespace tolva
