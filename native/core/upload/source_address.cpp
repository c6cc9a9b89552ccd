/*
 * Checks an image address given as text and derives a display name from it. Each entry point trims
 * white space first; the check and the naming then work on what url::parse returns and share
 * name_of, while the quick prefix test does not parse at all. Refusals come back as source_refused
 * failures with a common lead.
 */
#include "source_address.h"

#include <optional>

#include "../utf8.h"
#include "url.h"
#include "white_space.h"

namespace tolva {
namespace {

constexpr const char* kLead = "Invalid image address: ";

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decoded_name(std::string_view segment) {
  std::string out;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    // A "%" without two hex digits after it stays as it stands: "%41" becomes "A", "%4" is kept.
    if (c == '%' && i + 2 < segment.size()) {
      int high = hex_digit(segment[i + 1]), low = hex_digit(segment[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += c;
  }
  if (!is_valid_utf8(out)) return std::nullopt;
  // Checked after decoding, so "a%2Fb" cannot bring a separator into the name; name_of then falls
  // back to the segment still encoded.
  for (unsigned char c : out)
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return std::nullopt;
  return out;
}

std::string name_of(const url::Url& parsed) {
  if (!parsed.last_segment.empty())
    return percent_decoded_name(parsed.last_segment).value_or(parsed.last_segment);
  return parsed.host.value_or("");
}

// Characters of `text` as UTF-8 code points (bytes, for text that is not UTF-8).
std::size_t character_count(std::string_view text) {
  if (!is_valid_utf8(text)) return text.size();
  std::size_t count = 0;
  // Continuation bytes (10xxxxxx) are skipped, so the two bytes of "é" count once.
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

}  // namespace

Result<SourceAddress> check_source_address(std::string_view text) {
  auto refuse = [](const char* why) { return fail(ErrorCode::source_refused, std::string(kLead) + why); };
  std::string_view trimmed = trim_white_space(text);
  if (character_count(trimmed) > kMaxSourceAddressLength)
    return refuse("it is longer than 2,048 characters");
  auto parsed = url::parse(trimmed);
  if (!parsed) return refuse("it is not a valid address");
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return refuse("only http and https addresses can be uploaded");
  if (!parsed->host || parsed->host->empty()) return refuse("it has no host");
  if (parsed->has_credentials) return refuse("it must not hold a user name or password");
  // Serialising can lengthen an address, since "é" in a path becomes the six bytes "%C3%A9"; hence
  // a second limit, on the result.
  if (parsed->href.size() > kMaxSourceAddressLength)
    return refuse("it is longer than 2,048 characters");
  return SourceAddress{parsed->href, name_of(*parsed)};
}

std::string address_file_name(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  if (auto parsed = url::parse(trimmed); parsed && parsed->host) return name_of(*parsed);
  return std::string(trimmed);
}

bool looks_like_address(std::string_view text) {
  std::string_view trimmed = trim_white_space(text);
  auto starts = [trimmed](std::string_view prefix) {
    if (trimmed.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = trimmed[i];
      // Only the text is folded, so the prefixes must be lower-case.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return false;
    }
    return true;
  };
  return starts("http://") || starts("https://");
}

}  // namespace tolva
