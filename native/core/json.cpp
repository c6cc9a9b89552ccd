/*
 * Turns JSON text into a Json value in two stages, and turns values back into text or type names.
 * parse_json_strict first lets FastReader descend recursively over the bytes, moving one shared
 * cursor; a false from any step unwinds the whole attempt. The text is then read again from its
 * start by nlohmann's SAX parser, which feeds StrictBuilder, and only this second pass words a
 * failure. The fast path must therefore accept nothing that the reference path would refuse or
 * build differently: a false costs time, a wrong true changes the result.
 */
#include "json.h"

#include <cstdint>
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

  // A false from an event stops nlohmann's parse, so the value events report true and only a
  // refused depth or a parse error ends it early.
  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }
  bool start_object(std::size_t) {
    if (too_deep()) return false;
    open_.push_back(place(Json::object()));
    // One key set per open object, pushed and popped with it. Arrays push none, so keys_.back()
    // belongs to the innermost object whenever a key arrives.
    keys_.emplace_back();
    return true;
  }
  bool key(Json::string_t& key) {
    // A repeat is only noted and reading goes on, so a text that is also malformed further along
    // fails as malformed.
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
  // The exception's details are dropped: parse_json_strict_reference has one text for every syntax
  // error.
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

  bool duplicate() const { return duplicate_; }
  bool refused_depth() const { return refused_depth_; }

 private:
  // Called as a container opens: with kMaxJsonDepth containers open, it would be one too many.
  bool too_deep() {
    // Checked before the push: the 128th container finds 127 open and passes, the 129th finds 128
    // and is refused.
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
    // Adds the key at the end, or finds the earlier one, whose value a repeat overwrites. A single
    // key_ is enough because a member's value is placed before any nested key is read.
    Json& slot = parent[key_];
    slot = std::move(value);
    return &slot;
  }

  Json& root_;
  // Containers begun but not ended, outermost first; the pointers lead into root_'s tree and own
  // nothing.
  std::vector<Json*> open_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
  bool duplicate_ = false;
  bool refused_depth_ = false;
};

// A reader for the common case, several times faster than nlohmann's (which goes character by
// character, and through a set of keys per object): plain runs of a string are copied whole. It
// reads a subset of JSON (no fractions or exponents, integers within 64 bits, objects of at most
// kFastKeys members, no byte order mark) into exactly the value nlohmann's reader builds, and gives
// up on anything else, well-formed or not: nlohmann's reader then decides, with its own failure.
class FastReader {
 public:
  explicit FastReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  // Good for one attempt: after a false, the cursor stays where reading stopped and `out` may hold
  // part of a value.
  bool read(Json& out) {
    if (end_ - p_ >= 3 && static_cast<unsigned char>(p_[0]) == 0xEF) return false;  // a BOM
    skip_space();
    if (!value(out, 0)) return false;
    skip_space();
    return p_ == end_;
  }

 private:
  // Each new key is compared with those before it, and this cap bounds that work: 64 members are
  // read, a 65th gives up.
  static constexpr std::size_t kFastKeys = 64;

  void skip_space() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // `open`: the containers around this value.
  bool value(Json& out, std::size_t open) {
    // The branches below look at or step over *p_ unchecked, so the end has to be ruled out here.
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, open);
      case '[':
        return array(out, open);
      case '"': {
        std::string text;
        if (!string(text)) return false;
        out = std::move(text);
        return true;
      }
      case 't':
        return literal("true", out, Json(true));
      case 'f':
        return literal("false", out, Json(false));
      case 'n':
        return literal("null", out, Json(nullptr));
      default:
        return number(out);
    }
  }

  bool literal(std::string_view word, Json& out, Json value) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::string_view(p_, word.size()) != word)
      return false;
    p_ += word.size();
    out = std::move(value);
    return true;
  }

  bool object(Json& out, std::size_t open) {
    // `open` is 0 for the outermost value, so the 128th nested container passes and the 129th
    // gives up, the same limit as StrictBuilder's. It also bounds this reader's own recursion.
    if (open + 1 > kMaxJsonDepth) return false;
    ++p_;
    out = Json::object();
    auto& members = out.get_ref<Json::object_t&>();
    skip_space();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      // After a comma this also turns away a closing brace, so `{"a":1,}` gives up.
      if (p_ == end_ || *p_ != '"' || members.size() == kFastKeys) return false;
      std::string key;
      if (!string(key)) return false;
      for (const auto& member : members)
        if (member.first == key) return false;  // named twice
      skip_space();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_space();
      Json item;
      if (!value(item, open + 1)) return false;
      // This is the underlying vector's emplace_back, which looks for no equal key; the loop above
      // has ruled one out.
      members.emplace_back(std::move(key), std::move(item));
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  bool array(Json& out, std::size_t open) {
    if (open + 1 > kMaxJsonDepth) return false;
    ++p_;
    out = Json::array();
    auto& items = out.get_ref<Json::array_t&>();
    skip_space();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    for (;;) {
      skip_space();
      // The element is read straight into its slot. The reference stays valid because reading a
      // nested value does not touch `items`.
      items.emplace_back();
      if (!value(items.back(), open + 1)) return false;
      skip_space();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
    }
  }

  // Integers only: '-'? ('0' | [1-9][0-9]*), then anything but a number's character.
  bool number(Json& out) {
    bool negative = false;
    if (*p_ == '-') {
      negative = true;
      ++p_;
    }
    if (p_ == end_ || *p_ < '0' || *p_ > '9') return false;
    std::uint64_t magnitude = 0;
    if (*p_ == '0') {
      ++p_;
    } else {
      for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
        auto digit = static_cast<std::uint64_t>(*p_ - '0');
        // Tests before multiplying, so nothing wraps: after 1844674407370955161 a digit 5 just
        // fits (UINT64_MAX), while 6 gives up.
        if (magnitude > (UINT64_MAX - digit) / 10) return false;  // a floating-point number there
        magnitude = magnitude * 10 + digit;
      }
    }
    // A digit can only be left here after a leading zero, as in `012`, which is not JSON.
    if (p_ != end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '.' || *p_ == 'e' || *p_ == 'E'))
      return false;
    if (!negative) {
      out = static_cast<Json::number_unsigned_t>(magnitude);
      return true;
    }
    // The negative range reaches one further than the positive, so a magnitude of
    // 9223372036854775808 is still accepted.
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
    // Negated while unsigned, where wrapping is defined: 5 becomes 2^64 - 5, which converts to -5.
    // Negating a signed 2^63 would overflow.
    out = static_cast<Json::number_integer_t>(0 - magnitude);
    return true;
  }

  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // A backslash, "u" and four hex digits.
  bool unit(unsigned& out) {
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    out = 0;
    for (int i = 2; i < 6; ++i) {
      int h = hex(p_[i]);
      if (h < 0) return false;
      out = out * 16 + static_cast<unsigned>(h);
    }
    p_ += 6;
    return true;
  }

  // `c` must be a code point up to 0x10FFFF and no surrogate; string() sees to both. For example,
  // 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
  static void append_utf8(std::string& out, unsigned c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }

  // The length of the well-formed UTF-8 sequence (RFC 3629) at p_, of two bytes or more; 0 if
  // there is none.
  std::size_t sequence() const {
    // Past the end this yields 0, which lies in none of the ranges below, so a sequence cut short
    // counts as malformed without reading beyond the text.
    auto at = [this](std::ptrdiff_t i) {
      return i < end_ - p_ ? static_cast<unsigned char>(p_[i]) : 0u;
    };
    auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
    unsigned b0 = at(0);
    if (in(b0, 0xC2, 0xDF)) return in(at(1), 0x80, 0xBF) ? 2 : 0;
    // The narrower second byte shuts out overlong forms of code points below 0x800; F0 does
    // likewise below 0x10000.
    if (b0 == 0xE0) return in(at(1), 0xA0, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    if (in(b0, 0xE1, 0xEC) || in(b0, 0xEE, 0xEF))
      return in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    // Stopping at 0x9F keeps out the surrogates, D800 to DFFF.
    if (b0 == 0xED) return in(at(1), 0x80, 0x9F) && in(at(2), 0x80, 0xBF) ? 3 : 0;
    if (b0 == 0xF0)
      return in(at(1), 0x90, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    if (in(b0, 0xF1, 0xF3))
      return in(at(1), 0x80, 0xBF) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    // Stopping at 0x8F keeps out anything above 0x10FFFF.
    if (b0 == 0xF4)
      return in(at(1), 0x80, 0x8F) && in(at(2), 0x80, 0xBF) && in(at(3), 0x80, 0xBF) ? 4 : 0;
    return 0;
  }

  // Enters with p_ on the opening quote, appends the decoded text to `out`, and on success leaves
  // p_ just past the closing quote.
  bool string(std::string& out) {
    ++p_;  // the opening quote
    for (;;) {
      const char* run = p_;
      while (p_ != end_) {
        auto c = static_cast<unsigned char>(*p_);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
        ++p_;
      }
      out.append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        ++p_;
        return true;
      }
      // Control characters have to be escaped inside a JSON string.
      if (c < 0x20) return false;
      if (c >= 0x80) {
        std::size_t n = sequence();
        if (n == 0) return false;
        out.append(p_, n);
        p_ += n;
        continue;
      }
      if (end_ - p_ < 2) return false;  // a backslash
      char e = p_[1];
      // Pairs: the character after the backslash, then the byte it stands for.
      const char* simple = "\"\"\\\\//b\bf\fn\nr\rt\t";
      bool done = false;
      for (int i = 0; simple[i] != '\0'; i += 2) {
        if (e == simple[i]) {
          out += simple[i + 1];
          p_ += 2;
          done = true;
          break;
        }
      }
      if (done) continue;
      unsigned first = 0;
      if (e != 'u' || !unit(first)) return false;
      // A low surrogate with no high one before it.
      if (first >= 0xDC00 && first <= 0xDFFF) return false;
      if (first >= 0xD800 && first <= 0xDBFF) {
        unsigned second = 0;
        if (!unit(second) || second < 0xDC00 || second > 0xDFFF) return false;
        // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        first = 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00);
      }
      append_utf8(out, first);
    }
  }

  const char* p_;
  const char* end_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
  Json fast;
  if (FastReader(text).read(fast)) return fast;
  return parse_json_strict_reference(text);
}

Result<Json> parse_json_strict_reference(std::string_view text) {
  Json value;
  StrictBuilder builder(value);
  // By default sax_parse also fails on text left over after the value.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    // A refused depth stops the parse without a parse_error event, so this flag is what tells it
    // from bad syntax.
    if (builder.refused_depth()) {
      return fail("arrays and objects nest deeper than " + std::to_string(kMaxJsonDepth) +
                  " levels");
    }
    return fail("not a single well-formed JSON value");
  }
  if (builder.duplicate()) return fail("an object names the same key twice");
  return value;
}

// The name follows how a number is stored, not its value: both readers store 5 as unsigned and -5
// as signed.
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
