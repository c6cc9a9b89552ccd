// The JSON value type of the native half. Objects keep insertion order, so answers go out with
// their keys in the order in which they were set.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "result.h"

namespace tolva {

using Json = nlohmann::ordered_json;

// How deeply arrays and objects may nest in JSON that comes from outside: a value nested deeper is
// refused as it is read. Copying or comparing a value recurses once per level, so an unbounded
// depth (a line of 100,000 brackets) would overflow the stack. No answer of the service and no
// call's arguments come near it.
constexpr std::size_t kMaxJsonDepth = 128;

// Parses exactly one JSON value with optional white space around it. Unlike nlohmann's default,
// an object that names the same key twice is refused, and so is nesting deeper than
// kMaxJsonDepth.
Result<Json> parse_json_strict(std::string_view text);

// The same through nlohmann's own reader, for every text (parse_json_strict uses it where its
// faster reader gives up); the two give the same value and the same failure for any text.
Result<Json> parse_json_strict_reference(std::string_view text);

// Short description of a value's JSON type, as used in decoding failure texts.
std::string json_type_name(const Json& value);

// Compact single-line serialisation; invalid UTF-8 inside strings is replaced, never thrown on.
std::string to_json_text(const Json& value);

// A failure's parameters as an object, each a number or a string (see result.h).
Json error_params_json(const std::vector<ErrorParam>& params);
// Sets `errorCode` (the code's name) and, when there are any, `errorParams` on `out`.
void put_error_code(Json& out, ErrorCode code, const std::vector<ErrorParam>& params);
inline void put_error_code(Json& out, const Error& error) {
  put_error_code(out, error.code, error.params);
}

}  // namespace tolva
