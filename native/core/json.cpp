/*
 * Turns JSON text into a Json tree under stricter rules than the library's own, and turns values
 * back into text or a type name. The library's SAX parser drives the builder one event at a time,
 * and the builder hangs each value on the innermost open container. An event that returns false
 * ends the parse at once, while a repeated key is only noted and checked after it, so malformed
 * text is reported ahead of a duplicate.
 */
#include "json.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolva {

namespace {

// Builds the value from nlohmann's SAX events and notes an object that names a key twice. (The
// library's callback parser rescans the enclosing array after every element, which makes long
// arrays of objects quadratic.)
class StrictBuilder {
 public:
  explicit StrictBuilder(Json& root) : root_(root) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    if (too_deep()) return false;
    // The empty object joins the tree first and is filled in place. Arrays push no key set, so the
    // last set belongs to the innermost open object.
    open_.push_back(place(Json::object()));
    keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& key) {
    // For {"a":1,"a":2} the second insert fails and sets the flag. The set takes its copy before
    // the key is moved away below.
    if (!keys_.back().insert(key).second) duplicate_ = true;
    key_ = std::move(key);
    return true;
  }
  bool end_object() {
    open_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) {
    if (too_deep()) return false;
    open_.push_back(place(Json::array()));
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  bool duplicate() const { return duplicate_; }
  bool refused_depth() const { return refused_depth_; }

 private:
  // Called as a container opens: with kMaxJsonDepth containers open, it would be one too many.
  bool too_deep() {
    // With a limit of 2, [[1]] passes, but a third opening bracket finds two containers open and
    // is refused.
    if (open_.size() < kMaxJsonDepth) return false;
    refused_depth_ = true;
    return true;
  }
  bool put(Json value) {
    place(std::move(value));
    return true;
  }
  // Only the innermost open container grows, so the pointers to its ancestors stay valid.
  Json* place(Json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return &parent.back();
    }
    // One pending key is enough: it is used here before a nested object can replace it.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  Json& root_;
  std::vector<Json*> open_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  bool duplicate_ = false;
  bool refused_depth_ = false;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  Json value;
  StrictBuilder builder(value);
  // Text left over after the first value also fails here, as does empty text.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    if (builder.refused_depth()) {
      return fail("arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) +
                  " levels");
    }
    return fail("not a single well-formed JSON value");
  }
  if (builder.duplicate()) return fail("an object names the same key twice");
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
    // The parser stores 5 as unsigned and -5 as signed, hence the two names.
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
  // Compact output with non-ASCII text kept as UTF-8; invalid bytes become replacement characters,
  // where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace tolva
