#include "multipart.h"

#include <random>

namespace tolva {
namespace {

// 128 random bits in hex after a fixed prefix.
std::string random_boundary() {
  static constexpr char kHex[] = "0123456789abcdef";
#ifdef _WIN32
  std::random_device device;  // the system's generator (rand_s)
#else
  // The kernel's generator, one system call per draw. The default source takes the processor's
  // RDSEED, which under load retries for long: about a third of the engine's time for small files.
  std::random_device device("getentropy");
#endif
  std::string out = "TolvaFormBoundary";
  for (int i = 0; i < 4; ++i) {
    unsigned value = device();
    for (int j = 0; j < 8; ++j, value >>= 4) out += kHex[value & 0xF];
  }
  return out;
}

// The closing CRLF belongs to the next delimiter, which must start on a new line. Name and value
// are written unescaped.
void add_text_part(std::string& out, const std::string& boundary, std::string_view name,
                   std::string_view value) {
  out.append("--").append(boundary).append("\r\n");
  out.append("Content-Disposition: form-data; name=\"").append(name).append("\"\r\n\r\n");
  out.append(value).append("\r\n");
}

}  // namespace

std::string escape_form_file_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '\\' || c == '"' || c == '\r' || c == '\n') out += '\\';
    out += c;
  }
  return out;
}

namespace {

// `address`: the source part is that text; otherwise it is the file's header lines, its bytes
// sent between head and tail.
UploadForm build_form(std::string_view key, std::string_view file_name,
                      std::optional<std::string_view> address,
                      const std::optional<std::string>& album_id,
                      const std::vector<FormField>& options) {
  UploadForm form;
  std::string escaped = escape_form_file_name(file_name);
  // A boundary inside a value would end that part early, so a new one is drawn until none of these
  // texts contains it. The file name is searched in its escaped form, the one that is sent.
  for (;;) {
    form.boundary = random_boundary();
    auto occurs = [&](std::string_view text) {
      return text.find(form.boundary) != std::string_view::npos;
    };
    bool clash = occurs(key) || occurs(escaped) || (album_id && occurs(*album_id)) ||
                 (address && occurs(*address));
    for (const FormField& field : options) clash = clash || occurs(field.value);
    if (!clash) break;
  }
  form.content_type = "multipart/form-data; boundary=" + form.boundary;
  add_text_part(form.head, form.boundary, "key", key);
  add_text_part(form.head, form.boundary, "format", "json");
  if (address) {
    add_text_part(form.head, form.boundary, "source", *address);
  } else {
    form.head.append("--").append(form.boundary).append("\r\n");
    form.head.append("Content-Disposition: form-data; name=\"source\"; filename=\"")
        .append(escaped)
        .append("\"\r\n\r\n");
    // File bytes carry no line end of their own, so the tail supplies the CRLF before the next
    // delimiter. In an address form add_text_part has already written it to the head.
    form.tail = "\r\n";
  }
  if (album_id) add_text_part(form.tail, form.boundary, "album_id", *album_id);
  for (const FormField& field : options)
    add_text_part(form.tail, form.boundary, field.name, field.value);
  // The two extra dashes after the boundary mark the end of the form.
  form.tail.append("--").append(form.boundary).append("--\r\n");
  return form;
}

}  // namespace

UploadForm build_upload_form(std::string_view key, std::string_view file_name,
                             const std::optional<std::string>& album_id,
                             const std::vector<FormField>& options) {
  return build_form(key, file_name, std::nullopt, album_id, options);
}

UploadForm build_address_form(std::string_view key, std::string_view address,
                              const std::optional<std::string>& album_id,
                              const std::vector<FormField>& options) {
  return build_form(key, "", address, album_id, options);
}

}  // namespace tolva
