// Argument decoding of the four commands, as one table of cases.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/args.h"
#include "core/command_args.h"
#include "core/upload/upload_args.h"

namespace tolva {
namespace {

// One row of the decoding table: a command, its argument object as JSON text, and the exact
// outcome. The failure text is compared in full, not searched for a fragment, so rewording a
// message means changing the rows that quote it. `name` also becomes part of the test's name, so
// it must stay unique after every character that is not a letter or digit has been turned into an
// underscore.
struct Case {
  const char* name;
  const char* command;
  const char* args;   // JSON text
  const char* error;  // expected failure text, or nullptr for success
};

// Picks the decoder by command name and throws the decoded value away, so that rows for different
// argument types can share one result type. The last branch has no name test: whatever is not one
// of the four names above it is decoded as export_xlsx arguments, so a misspelt command in a row
// shows up as a failure text about that command.
Result<void> decode(const std::string& command, const Json& args) {
  // Generic because each decoder returns a Result of its own type. It takes the result by value so
  // that the error can be moved out; success becomes an empty Result<void>.
  auto drop = [](auto r) -> Result<void> {
    if (!r) return std::move(r).take_error();
    return {};
  };
  // The names are matched exactly, and a new command needs its own line here before the
  // export_xlsx fall-through.
  if (command == "upload_image") return drop(decode_upload_args(args));
  if (command == "expand_image_paths") return drop(decode_expand_args(args));
  if (command == "export_txt") return drop(decode_export_txt_args(args));
  if (command == "cancel_upload") return drop(decode_cancel_upload_args(args));
  // The overload that moves the texts out of its own copy decodes the same.
  auto copied = decode_export_xlsx_args(args);
  // Json(args) makes a temporary copy, which selects the overload for an rvalue. That overload may
  // empty its argument, so it must not be given the caller's object, which is const and shared
  // with the call before.
  auto taken = decode_export_xlsx_args(Json(args));
  // The checks in this function are EXPECT and not ASSERT because GoogleTest's ASSERT macros
  // return without a value, which a function returning Result<void> cannot do. The checks below
  // therefore guard themselves before reading either value.
  EXPECT_EQ(copied.ok(), taken.ok());
  if (copied && taken) {
    EXPECT_EQ(copied->path, taken->path);
    EXPECT_EQ(copied->mode, taken->mode);
    EXPECT_EQ(copied->per_row, taken->per_row);
    EXPECT_EQ(copied->is_rtl, taken->is_rtl);
    EXPECT_EQ(copied->labels.file_name, taken->labels.file_name);
    EXPECT_EQ(copied->labels.image_prefix, taken->labels.image_prefix);
    EXPECT_EQ(copied->items.size(), taken->items.size());
    // A difference in item count has been reported by the line above but has not stopped the
    // function, so the shorter length bounds the loop and keeps both indexes valid.
    for (std::size_t i = 0; i < std::min(copied->items.size(), taken->items.size()); ++i) {
      EXPECT_EQ(copied->items[i].file_name, taken->items[i].file_name);
      EXPECT_EQ(copied->items[i].url, taken->items[i].url);
    }
  } else if (!copied && !taken) {
    // Reached when both overloads fail; they must then give the same text. If just one of them
    // failed, the comparison of ok() has already reported it.
    EXPECT_EQ(copied.error(), taken.error());
  }
  // The table judges the copying overload's outcome. The moving one was only compared with it, so
  // a difference between the two fails the test even when this result matches the row.
  return drop(std::move(copied));
}

// The members of a valid export_xlsx object except perRow, without the surrounding braces. A row
// supplies the braces and the rest by joining literals: "{" XLSX_OK R"(,"perRow":0})" gives an
// object with path, mode, items, isRtl and perRow 0.
#define XLSX_OK R"("path":"p","mode":"vertical","items":[],"isRtl":false)"

// Some rows hold two faults on purpose, to fix the order in which keys are checked: {"content":5}
// lacks path and has a wrong content, and path must be the one reported. Numbers are judged by
// JSON type and not by value, so perRow 3.0 and 1e3 are refused although they are whole.
// 18446744073709551615 is the largest unsigned 64-bit integer; one more is read as floating point,
// which is why that row's message speaks of a floating-point number.
const Case kCases[] = {
    {"txt ok", "export_txt", R"({"path":"p","content":""})", nullptr},
    {"txt missing content", "export_txt", R"({"path":"p"})",
     "invalid args `content` for command `export_txt`: command export_txt missing required key "
     "content"},
    {"txt number path", "export_txt", R"({"path":1,"content":"c"})",
     "invalid args `path` for command `export_txt`: invalid type: integer `1`, expected a string"},
    {"txt null content", "export_txt", R"({"path":"p","content":null})",
     "invalid args `content` for command `export_txt`: invalid type: null, expected a string"},
    {"first failing key wins", "export_txt", R"({"content":5})",
     "invalid args `path` for command `export_txt`: command export_txt missing required key path"},
    {"keys are case-sensitive", "export_txt", R"({"Path":"p","content":"c"})",
     "invalid args `path` for command `export_txt`: command export_txt missing required key path"},
    {"extra keys ignored", "export_txt", R"({"path":"p","content":"c","debug":true})", nullptr},
    {"args not an object", "export_txt", R"([1,2])",
     "invalid args `path` for command `export_txt`: command export_txt missing required key path"},

    {"expand ok", "expand_image_paths", R"({"paths":["a","b"]})", nullptr},
    {"expand not array", "expand_image_paths", R"({"paths":"a"})",
     "invalid args `paths` for command `expand_image_paths`: invalid type: string, expected an "
     "array of strings"},
    {"expand element not string", "expand_image_paths", R"({"paths":["a",3]})",
     "invalid args `paths` for command `expand_image_paths`: invalid type: integer `3`, expected a "
     "string as array element"},
    {"expand grouped", "expand_image_paths", R"({"paths":["a"],"grouped":true})", nullptr},
    {"expand grouped not a boolean", "expand_image_paths", R"({"paths":["a"],"grouped":1})",
     "invalid args `grouped` for command `expand_image_paths`: invalid type: integer `1`, expected "
     "true, false or null"},

    {"upload ok, albumId absent", "upload_image",
     R"({"filePath":"f","apiUrl":"u","apiKey":"k","isGuest":false})", nullptr},
    {"upload albumId null", "upload_image",
     R"({"filePath":"f","apiUrl":"u","apiKey":"k","albumId":null,"isGuest":false})", nullptr},
    {"upload albumId number", "upload_image",
     R"({"filePath":"f","apiUrl":"u","apiKey":"k","albumId":7,"isGuest":false})",
     "invalid args `albumId` for command `upload_image`: invalid type: integer `7`, expected a "
     "string or null"},
    {"upload isGuest as string", "upload_image",
     R"({"filePath":"f","apiUrl":"u","apiKey":"k","isGuest":"true"})",
     "invalid args `isGuest` for command `upload_image`: invalid type: string, expected a boolean"},
    {"upload isGuest as 1", "upload_image",
     R"({"filePath":"f","apiUrl":"u","apiKey":"k","isGuest":1})",
     "invalid args `isGuest` for command `upload_image`: invalid type: integer `1`, expected a "
     "boolean"},
#define UPLOAD_OK R"("filePath":"f","apiUrl":"u","apiKey":"k","isGuest":false)"
    {"upload requestId and maxAttempts", "upload_image",
     "{" UPLOAD_OK R"(,"requestId":"r1","maxAttempts":10})", nullptr},
    {"upload requestId number", "upload_image", "{" UPLOAD_OK R"(,"requestId":1})",
     "invalid args `requestId` for command `upload_image`: invalid type: integer `1`, expected a "
     "string or null"},
    {"upload maxAttempts 0", "upload_image", "{" UPLOAD_OK R"(,"maxAttempts":0})",
     "invalid args `maxAttempts` for command `upload_image`: invalid type: integer `0`, expected a "
     "whole number from 1 to 10"},
    {"upload maxAttempts 11", "upload_image", "{" UPLOAD_OK R"(,"maxAttempts":11})",
     "invalid args `maxAttempts` for command `upload_image`: invalid type: integer `11`, expected "
     "a whole number from 1 to 10"},
    {"upload maxAttempts 2.5", "upload_image", "{" UPLOAD_OK R"(,"maxAttempts":2.5})",
     "invalid args `maxAttempts` for command `upload_image`: invalid type: floating-point number "
     "`2.5`, expected a whole number from 1 to 10"},
    {"upload reportStart", "upload_image", "{" UPLOAD_OK R"(,"reportStart":true})", nullptr},
    {"upload reportStart as string", "upload_image", "{" UPLOAD_OK R"(,"reportStart":"true"})",
     "invalid args `reportStart` for command `upload_image`: invalid type: string, expected true, "
     "false or null"},
    {"upload maxAttempts after isGuest", "upload_image",
     R"({"filePath":"f","apiUrl":"u","apiKey":"k","maxAttempts":0})",
     "invalid args `isGuest` for command `upload_image`: command upload_image missing required key "
     "isGuest"},
#define ADDRESS_OK \
  R"("apiUrl":"u","apiKey":"k","isGuest":false,"sourceUrl":"https://a.example/x.png")"
    {"upload by address, filePath absent", "upload_image", "{" ADDRESS_OK "}", nullptr},
    {"upload by address, filePath null", "upload_image", R"({"filePath":null,)" ADDRESS_OK "}",
     nullptr},
    {"upload by address, filePath empty", "upload_image", R"({"filePath":"",)" ADDRESS_OK "}",
     nullptr},
    {"upload with filePath and sourceUrl", "upload_image", R"({"filePath":"f",)" ADDRESS_OK "}",
     "invalid args `sourceUrl` for command `upload_image`: exactly one of `filePath` (not empty) "
     "and `sourceUrl` must be given"},
    {"upload with filePath empty", "upload_image",
     R"({"filePath":"","apiUrl":"u","apiKey":"k","isGuest":false})",
     "invalid args `filePath` for command `upload_image`: exactly one of `filePath` (not empty) "
     "and `sourceUrl` must be given"},
    {"upload without filePath or sourceUrl", "upload_image",
     R"({"apiUrl":"u","apiKey":"k","isGuest":false})",
     "invalid args `filePath` for command `upload_image`: command upload_image missing required "
     "key filePath"},
    {"upload sourceUrl number", "upload_image", "{" UPLOAD_OK R"(,"sourceUrl":5})",
     "invalid args `sourceUrl` for command `upload_image`: invalid type: integer `5`, expected a "
     "string or null"},
    {"upload by address, filePath number", "upload_image", R"({"filePath":1,)" ADDRESS_OK "}",
     "invalid args `filePath` for command `upload_image`: invalid type: integer `1`, expected a "
     "string or null"},
    {"upload options, every member", "upload_image",
     "{" UPLOAD_OK
     R"(,"options":{"expiration":"P6M","nsfw":true,"width":16,"title":"t","tags":"a,b","description":"d"}})",
     nullptr},
    {"upload options null members", "upload_image",
     "{" UPLOAD_OK R"(,"options":{"expiration":null,"nsfw":null,"width":null,"title":null}})",
     nullptr},
    {"upload options not an object", "upload_image", "{" UPLOAD_OK R"(,"options":["nsfw"]})",
     "invalid args `options` for command `upload_image`: invalid type: array, expected an object "
     "or null"},
    {"upload options unknown member", "upload_image",
     "{" UPLOAD_OK R"(,"options":{"expiry":"P1D"}})",
     "invalid args `options` for command `upload_image`: unknown field `expiry` in UploadOptions"},
    {"upload expiration not offered", "upload_image",
     "{" UPLOAD_OK R"(,"options":{"expiration":"P7D"}})",
     "invalid args `options` for command `upload_image`: invalid value \"P7D\", expected one of "
     "PT5M, PT15M, PT30M, PT1H, PT3H, PT6H, PT12H, P1D to P6D, P1W to P3W, P1M to P6M, P1Y in "
     "field `expiration` of UploadOptions"},
    {"upload expiration in lower case", "upload_image",
     "{" UPLOAD_OK R"(,"options":{"expiration":"pt5m"}})",
     "invalid args `options` for command `upload_image`: invalid value \"pt5m\", expected one of "
     "PT5M, PT15M, PT30M, PT1H, PT3H, PT6H, PT12H, P1D to P6D, P1W to P3W, P1M to P6M, P1Y in "
     "field `expiration` of UploadOptions"},
    {"upload nsfw as 1", "upload_image", "{" UPLOAD_OK R"(,"options":{"nsfw":1}})",
     "invalid args `options` for command `upload_image`: invalid value 1, expected a boolean in "
     "field `nsfw` of UploadOptions"},
    {"upload width 15", "upload_image", "{" UPLOAD_OK R"(,"options":{"width":15}})",
     "invalid args `options` for command `upload_image`: invalid value 15, expected a whole number "
     "from 16 to 10000 in field `width` of UploadOptions"},
    {"upload width 10001", "upload_image", "{" UPLOAD_OK R"(,"options":{"width":10001}})",
     "invalid args `options` for command `upload_image`: invalid value 10001, expected a whole "
     "number from 16 to 10000 in field `width` of UploadOptions"},
    {"upload width 100.5", "upload_image", "{" UPLOAD_OK R"(,"options":{"width":100.5}})",
     "invalid args `options` for command `upload_image`: invalid value 100.5, expected a whole "
     "number from 16 to 10000 in field `width` of UploadOptions"},
    {"upload width as text", "upload_image", "{" UPLOAD_OK R"(,"options":{"width":"640"}})",
     "invalid args `options` for command `upload_image`: invalid value \"640\", expected a whole "
     "number from 16 to 10000 in field `width` of UploadOptions"},
    {"upload title number", "upload_image", "{" UPLOAD_OK R"(,"options":{"title":3}})",
     "invalid args `options` for command `upload_image`: invalid value 3, expected a string in "
     "field `title` of UploadOptions"},
    {"upload keepLocation", "upload_image", "{" UPLOAD_OK R"(,"keepLocation":true})", nullptr},
    {"upload keepLocation as text", "upload_image", "{" UPLOAD_OK R"(,"keepLocation":"yes"})",
     "invalid args `keepLocation` for command `upload_image`: invalid type: string, expected a "
     "boolean or null"},
    {"cancel ok", "cancel_upload", R"({"requestId":"r1"})", nullptr},
    {"cancel without requestId", "cancel_upload", "{}",
     "invalid args `requestId` for command `cancel_upload`: command cancel_upload missing required "
     "key requestId"},
    {"cancel requestId null", "cancel_upload", R"({"requestId":null})",
     "invalid args `requestId` for command `cancel_upload`: invalid type: null, expected a string"},
    {"upload apiKey before isGuest", "upload_image",
     R"({"filePath":"f","apiUrl":"u","isGuest":"x"})",
     "invalid args `apiKey` for command `upload_image`: command upload_image missing required key "
     "apiKey"},

    {"perRow 0", "export_xlsx", "{" XLSX_OK R"(,"perRow":0})", nullptr},
    {"perRow max", "export_xlsx", "{" XLSX_OK R"(,"perRow":18446744073709551615})", nullptr},
    {"perRow past max", "export_xlsx", "{" XLSX_OK R"(,"perRow":18446744073709551616})",
     "invalid args `perRow` for command `export_xlsx`: invalid type: floating-point number "
     "`1.8446744073709552e+19`, expected a whole number from 0 to 18446744073709551615"},
    {"perRow -1", "export_xlsx", "{" XLSX_OK R"(,"perRow":-1})",
     "invalid args `perRow` for command `export_xlsx`: invalid type: negative integer `-1`, "
     "expected a whole number from 0 to 18446744073709551615"},
    {"perRow 2.5", "export_xlsx", "{" XLSX_OK R"(,"perRow":2.5})",
     "invalid args `perRow` for command `export_xlsx`: invalid type: floating-point number `2.5`, "
     "expected a whole number from 0 to 18446744073709551615"},
    {"perRow 3.0", "export_xlsx", "{" XLSX_OK R"(,"perRow":3.0})",
     "invalid args `perRow` for command `export_xlsx`: invalid type: floating-point number `3.0`, "
     "expected a whole number from 0 to 18446744073709551615"},
    {"perRow 1e3", "export_xlsx", "{" XLSX_OK R"(,"perRow":1e3})",
     "invalid args `perRow` for command `export_xlsx`: invalid type: floating-point number "
     "`1000.0`, expected a whole number from 0 to 18446744073709551615"},
    {"perRow string", "export_xlsx", "{" XLSX_OK R"(,"perRow":"3"})",
     "invalid args `perRow` for command `export_xlsx`: invalid type: string, expected a whole "
     "number from 0 to 18446744073709551615"},
    {"labels null", "export_xlsx", "{" XLSX_OK R"(,"perRow":1,"labels":null})", nullptr},
    {"items given", "export_xlsx",
     R"({"path":"p","mode":"vertical","perRow":1,"items":[{"fileName":"a long name.png","url":)"
     R"("https://img.example/a%20long%20name.png"},{"fileName":"b.png","url":""}],"isRtl":true})",
     nullptr},
    {"labels lacking a member", "export_xlsx",
     "{" XLSX_OK R"(,"perRow":1,"labels":{"fileName":"a","fileStem":"b","result":"c"}})",
     "invalid args `labels` for command `export_xlsx`: missing field `imagePrefix` in XlsxLabels"},
    {"item url not a string", "export_xlsx",
     R"({"path":"p","mode":"m","perRow":1,"items":[{"fileName":"a","url":1}],"isRtl":true})",
     "invalid args `items` for command `export_xlsx`: invalid type: integer in field `url` of "
     "ExportItem, expected a string"},
    {"perRow fails before isRtl", "export_xlsx",
     R"({"path":"p","mode":"m","perRow":-1,"items":[],"isRtl":"no"})",
     "invalid args `perRow` for command `export_xlsx`: invalid type: negative integer `-1`, "
     "expected a whole number from 0 to 18446744073709551615"},
};

// The fixture carries no state; it only passes a row to the test body. The table's tests run under
// the instance prefix as Cases/Decoding, apart from the plain TESTs below that also use the suite
// name Decoding and take no parameter.
class Decoding : public testing::TestWithParam<Case> {};

TEST_P(Decoding, MatchesTable) {
  const Case& c = GetParam();
  // A row's text must itself be strict JSON. Stopping here separates a badly written row from a
  // decoder that refuses good input, since nothing has been decoded yet.
  auto args = parse_json_strict(c.args);
  ASSERT_TRUE(args) << args.error();
  auto outcome = decode(c.command, *args);
  // A null pointer marks a row that must succeed. An empty string would instead mean a failure
  // with an empty text.
  if (c.error == nullptr) {
    EXPECT_TRUE(outcome) << outcome.error();
  } else {
    // This has to stop the test, because the next line reads the error and there is one only if
    // decoding failed.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
  }
}

// Names each instance after its row, so a failure can be found in the table and run alone with a
// filter. GoogleTest accepts only letters, digits and underscores here and requires the names to
// differ.
INSTANTIATE_TEST_SUITE_P(Cases, Decoding, testing::ValuesIn(kCases), [](const auto& info) {
  std::string name = info.param.name;
  // Each other character becomes one underscore, with no merging: "perRow 2.5" turns into
  // perRow_2_5 and "perRow -1" into perRow__1. Two rows that differ only in punctuation would
  // therefore collide.
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
});

// The table sees only success or failure, so this test looks at what the decoders store: texts
// kept as given, and the values used when optional keys are absent.
TEST(Decoding, DecodedValuesAndDefaults) {
  // The parsed Json is a temporary that is gone by the next statement, while the decoded fields
  // are read after it. The decoded arguments must therefore own their texts and not point into the
  // Json.
  auto upload = decode_upload_args(*parse_json_strict(
      R"({"filePath":"f","apiUrl":" u ","apiKey":" k","albumId":" 12 ","isGuest":true})"));
  ASSERT_TRUE(upload);
  // The surrounding spaces survive. Decoding does not trim, so any code that needs a trimmed
  // address, key or album id has to do that itself.
  EXPECT_EQ(upload->api_url, " u ");
  EXPECT_EQ(upload->api_key, " k");
  EXPECT_EQ(upload->album_id, " 12 ");
  EXPECT_TRUE(upload->is_guest);

  auto absent = decode_upload_args(
      *parse_json_strict(R"({"filePath":"f","apiUrl":"u","apiKey":"k","isGuest":false})"));
  // An explicit null for albumId must decode like a missing key, so this result is held against
  // the one above, whose object leaves the key out.
  auto null = decode_upload_args(*parse_json_strict(
      R"({"filePath":"f","apiUrl":"u","apiKey":"k","albumId":null,"isGuest":false})"));
  ASSERT_TRUE(absent && null);
  EXPECT_FALSE(absent->album_id.has_value());
  EXPECT_FALSE(null->album_id.has_value());
  EXPECT_FALSE(absent->request_id.has_value());
  // Three attempts is the value used when maxAttempts is not given; the table covers the accepted
  // range of 1 to 10 for a given one.
  EXPECT_EQ(absent->max_attempts, 3u);
  EXPECT_FALSE(absent->keep_location);
  EXPECT_FALSE(absent->source_url.has_value());
  // With no options object, the decoded options must yield no form fields at all, not fields with
  // empty values.
  EXPECT_TRUE(option_fields(absent->options).empty());

  // The macro was defined in the middle of the table above but is still in force here, as macros
  // ignore the braces of the initializer. Removing it along with those rows would break this test
  // too.
  auto options = decode_upload_args(*parse_json_strict(
      "{" UPLOAD_OK R"(,"keepLocation":true,"options":{"width":640,"nsfw":true,"tags":"x"}})"));
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->keep_location);
  EXPECT_EQ(options->options.width, 640u);
  EXPECT_TRUE(options->options.nsfw);
  EXPECT_EQ(options->options.tags, "x");

  auto xlsx =
      decode_export_xlsx_args(*parse_json_strict("{" XLSX_OK R"(,"perRow":18446744073709551615})"));
  ASSERT_TRUE(xlsx);
  // The largest value is compared digit for digit because a detour through a double would change
  // it: the nearest double is 18446744073709551616, one too many.
  EXPECT_EQ(xlsx->per_row, 18446744073709551615ull);
  // The labels key is absent from this object, so these are the built-in English labels. The
  // trailing space in "Image " is part of the value.
  EXPECT_EQ(xlsx->labels.file_name, "Original Filename");
  EXPECT_EQ(xlsx->labels.image_prefix, "Image ");
}

// A shell operation's arguments: the same rules, in the operation's own words.
TEST(Decoding, OperationWording) {
  // One member for each kind of value the cases need: a string, an integer, a null, a boolean, and
  // a list whose second element is not a string. The key "gone" is left out so that it can be
  // asked for as a missing one.
  const Json args = *parse_json_strict(R"({"s":"x","n":5,"z":null,"b":true,"l":["a",1]})");
  // The third argument switches the messages to an operation's wording. The check at the end of
  // this test builds a decoder without it and gets the commands' wording.
  const ArgDecoder d("dialog:open", args, ArgSubject::operation);
  const std::string lead = "invalid args `";
  // Brings results of different types (string, optional string, boolean, list) down to one
  // comparable text: "ok" for success, otherwise the error. It is generic for that reason.
  auto text = [&](auto result) { return result ? std::string("ok") : result.error(); };
  // Each pair holds the text obtained and the text wanted, the latter without the shared lead. A
  // null counts as absent for the optional readers but is a type error for the required string.
  // The operation wording names only the type found, whereas the command wording also quotes the
  // integer's value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {text(d.string("s")), "ok"},
      {text(d.string("gone")), "gone` for operation `dialog:open`: missing"},
      {text(d.string("n")), "n` for operation `dialog:open`: expected a string, found integer"},
      {text(d.string("z")), "z` for operation `dialog:open`: expected a string, found null"},
      {text(d.optional_string("z")), "ok"},
      {text(d.optional_string("b")), "b` for operation `dialog:open`: expected a string, found "
                                     "boolean"},
      {text(d.optional_boolean("z", false)), "ok"},
      {text(d.optional_boolean("s", false)), "s` for operation `dialog:open`: expected a "
                                             "boolean, found string"},
      {text(d.string_list("l")), "l` for operation `dialog:open`: expected a string as array "
                                 "element, found integer"},
  };
  // "ok" is compared as it stands; every other expectation gets the lead put in front. For the
  // missing key that makes "invalid args `gone` for operation `dialog:open`: missing".
  for (const auto& [got, want] : cases) EXPECT_EQ(got, want == "ok" ? want : lead + want);
  // Besides the text, an error built by the decoder carries a code, and it must be the one for bad
  // arguments.
  EXPECT_EQ(d.invalid("s", "why").code, ErrorCode::args_invalid);
  // The commands' wording is unchanged by the other.
  EXPECT_EQ(ArgDecoder("export_txt", args).string("n").error(),
            "invalid args `n` for command `export_txt`: invalid type: integer `5`, expected a "
            "string");
}

TEST(StrictJson, RefusesDuplicatesAndTrailingText) {
  // A repeated key is an error even in a nested object, where a lenient reader would quietly keep
  // one of the two values. The rule is per object: the last check repeats "a" in two sibling
  // objects and is accepted, as is white space around the value.
  EXPECT_FALSE(parse_json_strict(R"({"a":1,"a":2})"));
  EXPECT_FALSE(parse_json_strict(R"({"labels":{"fileName":"a","fileName":"b"}})"));
  EXPECT_FALSE(parse_json_strict(R"({} x)"));
  EXPECT_FALSE(parse_json_strict(""));
  EXPECT_TRUE(parse_json_strict(" \n{\"a\":[{\"a\":1},{\"a\":2}]}\t "));
}

// Equal values of equal JSON types all the way down (0 as an unsigned and as a signed integer
// compare equal otherwise).
bool same_value(const Json& a, const Json& b) {
  // The size check is what lets the loops below walk both values in step: once the sizes agree,
  // neither the second iterator nor the index can run past the end of b.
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
  // Only scalars get this far. Their types are already known to be equal, so the library's own
  // comparison, which lets numbers of different types match, can no longer hide a difference.
  return a == b;
}

// The fast reader and nlohmann's give the same value, or the same failure, for texts at the edges
// of what the fast one takes (its fuzz target compares them on any bytes).
TEST(StrictJson, FastReaderAgreesWithTheReference) {
  // Builds one object with seventy different keys, {"k0":0,"k1":1, and so on up to "k69":69}, so
  // that duplicate detection is also tried on an object far larger than the others in the list.
  std::string many_keys = "{";
  for (int i = 0; i < 70; ++i)
    many_keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
  many_keys += "}";
  // The list does not say which texts are valid; the reference reader decides that, and the fast
  // one must agree. It covers lone and paired surrogate escapes, raw UTF-8 that is overlong (c0
  // 80), encodes a surrogate (ed a0 80), lies beyond U+10FFFF (f4 90 80 80) or is cut short (e2
  // 82), and numbers on both sides of the signed and unsigned 64-bit limits. A new special case in
  // the fast reader deserves a text here.
  const std::string texts[] = {
      R"({"items":[{"fileName":"a.png","url":"https://x.example/a.png"}],"perRow":20,"isRtl":false})",
      R"(["\"\\\/\b\f\n\r\t", "\u0000", "\u00e9\u20AC", "\ud83d\ude00", "caf\u00c3"])",
      R"(["\ud83d"])",
      R"(["\ude00"])",
      R"(["\ud83d\u0041"])",
      R"(["\u12"])",
      R"(["\x"])",
      "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x7f\"]",
      "[\"\xc0\x80\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"\xe2\x82\"]",
      "[\"\x01\"]",
      "[\"tab\there\"]",
      "[\"open",
      "0",
      "-0",
      "01",
      "-",
      "1.5",
      "1e3",
      "-1E-2",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "[1,-2,3]",
      "+1",
      "true",
      "false",
      "null",
      "tru",
      "nulll",
      "[true,false,null]",
      "\xef\xbb\xbf{}",
      "{}",
      "[]",
      " { } ",
      "[1,]",
      "{,}",
      R"({"a" 1})",
      "[1 2]",
      "{\"a\":}",
      R"({"a":1,"b":{"a":2}})",
      R"({"a":1,"a":2})",
      many_keys,
      "\x00",
      "[\"a\"]\x00",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    auto fast = parse_json_strict(text);
    auto reference = parse_json_strict_reference(text);
    // Both readers must accept or both refuse before anything else is compared, since the lines
    // below read either both values or both errors. A disagreement ends the test, so later texts
    // are not tried.
    ASSERT_EQ(fast.ok(), reference.ok()) << (fast ? "" : fast.error());
    // The comparison includes number types, so a fast reader that stored -0 or 1 with another
    // integer type than the reference would fail. For refused texts the error messages must be
    // identical as well.
    if (fast)
      EXPECT_TRUE(same_value(*fast, *reference)) << fast->dump() << " / " << reference->dump();
    else
      EXPECT_EQ(fast.error(), reference.error());
  }
}

// `levels` arrays (or objects, each holding the next under "a") nested one in another.
std::string nested(std::size_t levels, bool objects) {
  // nested(2, false) gives [[0]] and nested(2, true) gives {"a":{"a":0}}. The innermost 0 is a
  // scalar and adds no level, so the depth equals `levels`; with zero levels the text is just 0.
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? R"({"a":)" : "[";
  text += "0";
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(StrictJson, RefusesNestingDeeperThanTheLimit) {
  // The number is spelt out in this text while the cases use kMaxJsonDepth, so changing the limit
  // means looking at both.
  const std::string too_deep = "arrays and objects nest deeper than 128 levels";
  struct Case {
    std::size_t levels;
    bool objects;
    bool accepted;
  };
  // The limit itself is still accepted and one more is refused, for arrays and objects alike. The
  // 90'000-level texts make sure that the refusal comes while reading: a reader that first
  // recursed to the bottom could exhaust the stack.
  for (const Case& c : std::vector<Case>{{1, false, true},
                                         {kMaxJsonDepth, false, true},
                                         {kMaxJsonDepth, true, true},
                                         {kMaxJsonDepth + 1, false, false},
                                         {kMaxJsonDepth + 1, true, false},
                                         {90'000, false, false},
                                         {90'000, true, false}}) {
    SCOPED_TRACE(std::to_string(c.levels) + (c.objects ? " objects" : " arrays"));
    auto parsed = parse_json_strict(nested(c.levels, c.objects));
    if (c.accepted) {
      ASSERT_TRUE(parsed) << parsed.error();
      Json copy = *parsed;  // the recursion the limit bounds
      EXPECT_EQ(copy, *parsed);
    } else {
      ASSERT_FALSE(parsed);
      // Comparing the text shows that the depth was the reason for the refusal and not some syntax
      // error in the generated input.
      EXPECT_EQ(parsed.error(), too_deep);
    }
  }
  // Depth counts open containers, not brackets in a row: arrays and objects mixed, and a deep
  // value beside shallow ones.
  EXPECT_FALSE(parse_json_strict("[" + nested(kMaxJsonDepth, true) + "]"));
  // The outer array is one level and the objects inside add 127, which makes exactly 128 and is
  // accepted, although the text opens 130 containers in all: [2] and {} are closed again and do
  // not add up. The refused text before it puts one array around 128 objects, which makes 129.
  EXPECT_TRUE(parse_json_strict("[1,[2]," + nested(kMaxJsonDepth - 1, true) + ",{}]"));
}

}  // namespace
}  // namespace tolva
