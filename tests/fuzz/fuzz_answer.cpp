// Any bytes as an answer body. The reader is checked against a plain mapping over the parsed JSON
// value, written here from the record tables: both must agree on every answer that names no key
// twice, and an answer that is not well-formed JSON, or nests deeper than the reader's limit, is
// always unreadable. A record read is written back as JSON and must read the same again.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/upload/answer.h"

namespace {

using tolva::CheveretoError;
using tolva::CheveretoImage;
using tolva::CheveretoResponse;
using tolva::CheveretoSizeInfo;
using tolva::Json;

constexpr std::size_t kReaderDepth = 128;

// Deepest nesting of arrays and objects; iterative, the value may be thousands deep.
std::size_t depth_of(const Json& root) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [value, depth] = todo.back();
    todo.pop_back();
    if (!value->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *value) todo.emplace_back(&child, depth + 1);
  }
  return deepest;
}

// The record's fields in table order; a missing key stays empty. None for a value that is neither
// an object nor an array of exactly the record's length.
using Field = std::optional<Json>;
template <std::size_t N>
std::optional<std::array<Field, N>> record(const Json& value,
                                           const std::array<const char*, N>& keys) {
  std::array<Field, N> out;
  if (value.is_array()) {
    if (value.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = value[i];
    return out;
  }
  if (!value.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    auto it = value.find(keys[i]);
    if (it != value.end()) out[i] = *it;
  }
  return out;
}

struct Unreadable {};

bool absent(const Field& v) {
  return !v || v->is_null();
}
std::string required(const Field& v) {
  if (!v || !v->is_string()) throw Unreadable{};
  return v->get<std::string>();
}
std::optional<std::string> optional(const Field& v) {
  if (absent(v)) return std::nullopt;
  return required(v);
}
// A variant whose url is null (not missing) is the service's "no such variant".
std::optional<CheveretoSizeInfo> size_info(const Field& v) {
  if (absent(v)) return std::nullopt;
  auto f = record<1>(*v, {"url"});
  if (!f) throw Unreadable{};
  if ((*f)[0] && (*f)[0]->is_null()) return std::nullopt;
  return CheveretoSizeInfo{required((*f)[0])};
}

std::optional<CheveretoResponse> reference_read(const Json& value) {
  try {
    auto top = record<2>(value, {"image", "error"});
    if (!top) return std::nullopt;
    CheveretoResponse out;
    if (!absent((*top)[0])) {
      auto f = record<5>(*(*top)[0], {"url", "url_viewer", "id_encoded", "medium", "thumb"});
      if (!f) return std::nullopt;
      CheveretoImage image;
      image.url = required((*f)[0]);
      image.url_viewer = optional((*f)[1]);
      image.id_encoded = optional((*f)[2]);
      image.medium = size_info((*f)[3]);
      image.thumb = size_info((*f)[4]);
      out.image = std::move(image);
    }
    if (!absent((*top)[1])) {
      auto f = record<1>(*(*top)[1], {"message"});
      if (!f) return std::nullopt;
      out.error = CheveretoError{required((*f)[0])};
    }
    return out;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

bool same(const std::optional<CheveretoSizeInfo>& a, const std::optional<CheveretoSizeInfo>& b) {
  return a.has_value() == b.has_value() && (!a || a->url == b->url);
}

bool same(const CheveretoResponse& a, const CheveretoResponse& b) {
  if (a.image.has_value() != b.image.has_value()) return false;
  if (a.error.has_value() != b.error.has_value()) return false;
  if (a.error && a.error->message != b.error->message) return false;
  if (!a.image) return true;
  const CheveretoImage& x = *a.image;
  const CheveretoImage& y = *b.image;
  return x.url == y.url && x.url_viewer == y.url_viewer && x.id_encoded == y.id_encoded &&
         same(x.medium, y.medium) && same(x.thumb, y.thumb);
}

Json written(const CheveretoResponse& r) {
  Json out = Json::object();
  auto text = [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); };
  auto variant = [](const std::optional<CheveretoSizeInfo>& v) {
    return v ? Json{{"url", v->url}} : Json(nullptr);
  };
  if (r.image) {
    out["image"] = Json{{"url", r.image->url},
                        {"url_viewer", text(r.image->url_viewer)},
                        {"id_encoded", text(r.image->id_encoded)},
                        {"medium", variant(r.image->medium)},
                        {"thumb", variant(r.image->thumb)},
                        {"size", Json::array({1, nullptr, Json::object()})}};
  }
  out["error"] = r.error ? Json{{"message", r.error->message}, {"code", 7}} : Json(nullptr);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = tolva::read_answer(text);
  auto parsed = tolva::parse_json_strict(text);

  if (parsed) {
    std::optional<CheveretoResponse> expected;
    if (depth_of(*parsed) <= kReaderDepth) expected = reference_read(*parsed);
    if (read.has_value() != expected.has_value()) std::abort();
    if (read && !same(*read, *expected)) std::abort();
  } else if (parsed.error() != "an object names the same key twice") {
    if (read) std::abort();  // not well-formed JSON
  }

  if (read) {
    auto again = tolva::read_answer(tolva::to_json_text(written(*read)));
    if (!again || !same(*again, *read)) std::abort();
  }
  return 0;
}
