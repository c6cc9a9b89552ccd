#include "reuse.h"

#include "../json.h"
#include "../utf8.h"
#include "sha256.h"
#include "url.h"

namespace tolva {
namespace {

// A text as a JSON value that keeps every byte: the string itself when it is UTF-8, else its
// bytes in hex inside an object, so that two different texts never give the same value.
Json exact_text(const std::string& text) {
  if (is_valid_utf8(text)) return Json(text);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : text) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0xF];
  }
  return Json{{"bytes", hex}};
}

}  // namespace

std::optional<std::string> api_key_fingerprint(std::string_view key) {
  // The label keeps the fingerprint apart from a plain digest of the same text elsewhere.
  static constexpr std::string_view kLabel = "tolva-uploader API key fingerprint 1\n";
  Sha256 sha;
  sha.update(kLabel.data(), kLabel.size());
  sha.update(key.data(), key.size());
  return sha.hex_digest();
}

std::string unnamed_account_id(std::string_view request_url, std::string_view key_fingerprint) {
  // The address as the URL rules serialise it (scheme://[user[:password]@]host[:port]/path[?query],
  // no fragment), without what may hold a secret: the user part and the query (a key may be
  // written there).
  std::string_view address = request_url.substr(0, request_url.find('?'));
  const std::size_t authority = address.find("://");
  if (authority != std::string_view::npos) {
    const std::size_t path = address.find('/', authority + 3);
    const std::size_t at = address.substr(0, path).rfind('@');
    if (at != std::string_view::npos && at > authority)
      return std::string(address.substr(0, authority + 3)) + std::string(address.substr(at + 1)) +
             "#key-" + std::string(key_fingerprint.substr(0, 16));
  }
  return std::string(address) + "#key-" + std::string(key_fingerprint.substr(0, 16));
}

std::string made_descriptor(bool guest, bool keep_location,
                            const std::optional<std::string>& album_id,
                            const UploadOptions& options) {
  // The form's own fields, as sent (option_fields() leaves out what is not sent), so that two
  // requests that differ only in how an unset option was written describe the same link.
  Json fields = Json::object();
  if (album_id) fields["album_id"] = exact_text(*album_id);
  for (const FormField& field : option_fields(options))
    fields[field.name] = exact_text(field.value);
  Json made = Json::object();
  made["guest"] = guest;
  made["keepLocation"] = keep_location;
  made["fields"] = std::move(fields);
  return made.dump();  // every text in it is UTF-8 (exact_text)
}

std::optional<std::int64_t> expiry_deadline(const std::optional<std::string>& expiration,
                                            std::int64_t sent_at) {
  if (!expiration) return std::nullopt;
  const std::string& e = *expiration;
  constexpr std::int64_t kMinute = 60, kHour = 3600, kDay = 86400;
  // "PT<n>M", "PT<n>H", "P<n>D", "P<n>W", "P<n>M", "P<n>Y": one number and one unit.
  const bool time_part = e.starts_with("PT");
  const std::size_t from = time_part ? 2 : 1;
  if (!e.starts_with("P") || e.size() < from + 2) return sent_at;  // not one of ours: already gone
  std::int64_t n = 0;
  for (std::size_t i = from; i + 1 < e.size(); ++i) {
    if (e[i] < '0' || e[i] > '9' || n > 1000) return sent_at;
    n = n * 10 + (e[i] - '0');
  }
  std::int64_t unit = 0;
  switch (e.back()) {
    case 'M':
      unit = time_part ? kMinute : 28 * kDay;
      break;
    case 'H':
      unit = time_part ? kHour : 0;
      break;
    case 'D':
      unit = time_part ? 0 : kDay;
      break;
    case 'W':
      unit = time_part ? 0 : 7 * kDay;
      break;
    case 'Y':
      unit = time_part ? 0 : 365 * kDay;
      break;
    default:
      break;
  }
  return sent_at + n * unit;  // a unit that is not one of ours counts 0: the link is gone at once
}

bool is_link_address(const std::optional<std::string>& address) {
  if (!address || address->empty() || address->front() == ' ' || address->back() == ' ')
    return false;
  // The URL rules would drop controls and the white space around the address; a link handed on
  // must be the address as it stands.
  for (unsigned char c : *address)
    if (c < 0x20 || c == 0x7F) return false;
  auto parsed = url::parse(*address);
  return parsed && (parsed->scheme == "http" || parsed->scheme == "https") && parsed->host &&
         !parsed->host->empty();
}

}  // namespace tolva
