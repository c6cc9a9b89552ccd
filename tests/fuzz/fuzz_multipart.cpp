// Any key, file name, album id and file bytes through the upload form, and the body read back by a
// strict multipart/form-data parser written here: one Content-Disposition header per part, names
// and file names as quoted strings in which CR, LF, backslash and double quote occur only escaped,
// each value ending at the first delimiter line. The parts must come back in order with the very
// names, values and bytes that went in, and the announced length must be the body's.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/upload/multipart.h"

namespace {

struct Part {
  std::string name;
  std::optional<std::string> file_name;
  std::string value;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : rest_(text) {}

  bool take(std::string_view literal) {
    if (!rest_.starts_with(literal)) return false;
    rest_.remove_prefix(literal.size());
    return true;
  }

  // "..." with backslash escapes; a raw CR or LF inside is malformed.
  std::optional<std::string> quoted() {
    if (!take("\"")) return std::nullopt;
    std::string out;
    while (!rest_.empty()) {
      char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return out;
      if (c == '\r' || c == '\n') return std::nullopt;
      if (c == '\\') {
        if (rest_.empty()) return std::nullopt;
        c = rest_.front();
        rest_.remove_prefix(1);
      }
      out += c;
    }
    return std::nullopt;
  }

  std::optional<std::string> until(std::string_view delimiter) {
    std::size_t at = rest_.find(delimiter);
    if (at == std::string_view::npos) return std::nullopt;
    std::string out(rest_.substr(0, at));
    rest_.remove_prefix(at + delimiter.size());
    return out;
  }

  bool at_end() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

bool is_boundary_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("'()+_,-./:=?").find(c) != std::string_view::npos;
}

std::optional<std::vector<Part>> parse_form(std::string_view content_type, std::string_view body) {
  constexpr std::string_view kType = "multipart/form-data; boundary=";
  if (!content_type.starts_with(kType)) return std::nullopt;
  std::string_view boundary = content_type.substr(kType.size());
  if (boundary.empty() || boundary.size() > 70) return std::nullopt;
  for (char c : boundary)
    if (!is_boundary_char(c)) return std::nullopt;
  const std::string dash = "--" + std::string(boundary);
  const std::string delimiter = "\r\n" + dash;

  Reader in(body);
  if (!in.take(dash) || !in.take("\r\n")) return std::nullopt;
  std::vector<Part> parts;
  for (;;) {
    Part part;
    if (!in.take("Content-Disposition: form-data; name=")) return std::nullopt;
    auto name = in.quoted();
    if (!name) return std::nullopt;
    part.name = *name;
    if (in.take("; filename=")) {
      part.file_name = in.quoted();
      if (!part.file_name) return std::nullopt;
    }
    if (!in.take("\r\n\r\n")) return std::nullopt;
    auto value = in.until(delimiter);
    if (!value) return std::nullopt;
    part.value = std::move(*value);
    parts.push_back(std::move(part));
    if (in.take("--\r\n")) break;
    if (!in.take("\r\n")) return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;
  return parts;
}

std::string expected_escape(std::string_view name) {
  std::string out;
  for (char c : name) {
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') out += '\\';
    out += c;
  }
  return out;
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  std::string key = input.ConsumeRandomLengthString(128);
  std::string file_name = input.ConsumeRandomLengthString(512);
  std::optional<std::string> album;
  if (input.ConsumeBool()) album = input.ConsumeRandomLengthString(128);
  std::string bytes = input.ConsumeRemainingBytesAsString();

  check(tolva::escape_form_file_name(file_name) == expected_escape(file_name));

  tolva::UploadForm form = tolva::build_upload_form(key, file_name, album);
  check(form.content_type == "multipart/form-data; boundary=" + form.boundary);
  // The file's bytes are not searched for the boundary; its random bits keep it out of them.
  for (std::string_view value : {std::string_view(key), std::string_view(file_name)})
    check(value.find(form.boundary) == std::string_view::npos);
  check(!album || album->find(form.boundary) == std::string::npos);

  std::string body = form.head + bytes + form.tail;
  check(form.length(bytes.size()) == body.size());
  auto parts = parse_form(form.content_type, body);
  check(parts.has_value());
  check(parts->size() == (album ? 4u : 3u));
  const Part& k = (*parts)[0];
  const Part& f = (*parts)[1];
  const Part& s = (*parts)[2];
  check(k.name == "key" && !k.file_name && k.value == key);
  check(f.name == "format" && !f.file_name && f.value == "json");
  check(s.name == "source" && s.file_name == file_name && s.value == bytes);
  if (album) {
    const Part& a = (*parts)[3];
    check(a.name == "album_id" && !a.file_name && a.value == *album);
  }
  return 0;
}
