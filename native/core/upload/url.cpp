/*
 * Turns raw text into a normalised absolute URL in the manner of the WHATWG URL standard, or into
 * nullopt when the text cannot be one. parse cleans the input, splits off scheme, fragment and
 * query in that order, then chooses by scheme and leading slashes how to find the host and path.
 * The helpers of the anonymous namespace answer nullopt at the first broken rule, and that ends
 * the whole parse. The href is assembled last, once host and authority are known to be valid.
 * Calls share nothing but constant tables.
 */
#include "url.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../c_handle.h"

namespace tolva::url {
namespace {

// Plain range checks, so the answer does not hang on the C locale, and bytes above 0x7F (negative
// where char is signed) are simply not letters.
bool is_ascii_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Expects a character that is_ascii_hex accepts; the last line takes whatever is left for an
// upper-case letter and would return a meaningless number.
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}
// The stricter list for hosts of special schemes, applied after percent-decoding. A '%' still
// present then is refused: "a%25b" decodes to "a%b" and fails.
bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Takes an unsigned byte because both halves index kHex; a negative value would read outside the
// table.
void percent_encode_byte(unsigned char c, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

// The base that the path, userinfo, fragment and query sets fall back on. Bytes above '~' belong
// to it, so each byte of a UTF-8 sequence is escaped: C3 A9 becomes "%C3%A9".
bool in_c0_control_set(unsigned char c) {
  return c < 0x20 || c > 0x7E;
}
bool in_path_set(unsigned char c) {
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
    case '?':
    case '`':
    case '{':
    case '}':
      return true;
    default:
      return in_c0_control_set(c);
  }
}

bool in_userinfo_set(unsigned char c) {
  switch (c) {
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return in_path_set(c);
  }
}
bool in_fragment_set(unsigned char c) {
  return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`' || in_c0_control_set(c);
}
// The apostrophe is the one character whose treatment depends on the scheme: "?a'b" becomes
// "?a%27b" under https and stays as it is under a scheme that is not special.
bool in_query_set(unsigned char c, bool special) {
  switch (c) {
    case ' ':
    case '"':
    case '#':
    case '<':
    case '>':
      return true;
    case '\'':
      return special;
    default:
      return in_c0_control_set(c);
  }
}

// None of the sets used here holds '%', so escapes already in the input pass through: "%20" stays
// "%20" and does not become "%2520". Normalising a second time therefore does not escape twice.
template <class InSet>
std::string percent_encode(std::string_view in, InSet in_set) {
  std::string out;
  for (unsigned char c : in) {
    if (in_set(c))
      percent_encode_byte(c, out);
    else
      out += static_cast<char>(c);
  }
  return out;
}

// A '%' without two hex digits after it is kept as text, as in "100%" or "%zz". Decoding is a
// single pass: "%2541" gives "%41", not "A".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex(in[i + 1]) && is_ascii_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// --- IPv4 ---------------------------------------------------------------------------------------

// The standard's IPv4 number parser; values are capped, since anything past 2^32 fails anyway.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  // Only a bare "0x" leaves nothing here, and it counts as zero. A lone "0" is still decimal,
  // since the octal prefix needs a second character.
  if (in.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : in) {
    int digit;
    if (radix == 16 && is_ascii_hex(c))
      digit = hex_value(c);
    else if (radix == 10 && is_ascii_digit(c))
      digit = c - '0';
    else if (radix == 8 && c >= '0' && c <= '7')
      digit = c - '0';
    else
      return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Holding the value at 2^33 keeps the multiplication from overflowing on long digit strings.
    // It is still above 2^32, the largest limit parse_ipv4 checks, so a capped number is refused
    // there. The loop goes on, so a bad digit further along is still found.
    if (value > (std::uint64_t{1} << 33)) value = std::uint64_t{1} << 33;
  }
  return value;
}

// The parts are views into `s`, which must outlive them. There is at least one part, even for
// empty text, so callers may use back() unchecked; "a..b" gives "a", "" and "b".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Decides whether a host must be an IPv4 address. One trailing dot is ignored, so "1.2.3.4."
// counts as well.
bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number fills all the bytes the earlier ones leave. With two parts the limit is 2^24,
  // with four it is 2^8, and with one the whole 32-bit address.
  std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (!out.empty()) out += '.';
    out += std::to_string((address >> shift) & 0xFF);
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------------------------------

std::optional<std::string> parse_ipv6(std::string_view in) {
  // Starts at zero, which the "::" expansion and the IPv4 tail both rely on. `piece` is the next
  // slot to fill, and `compress` the slot where the pieces after "::" begin.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  auto eof = [&](std::size_t i) { return i >= in.size(); };

  // A leading colon is valid only as half of "::". The compression itself takes one slot, so at
  // least one zero piece stands for it.
  if (at(p) == ':' && !eof(p)) {
    if (at(p + 1) != ':' || eof(p + 1)) return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (!eof(p)) {
    // Input left over after eight pieces is an error; the check also keeps the writes below inside
    // the array.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof(p) && is_ascii_hex(at(p))) {
      value = value * 16 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (!eof(p) && at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof(p)) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (eof(p) || !is_ascii_digit(at(p))) return std::nullopt;
        while (!eof(p) && is_ascii_digit(at(p))) {
          unsigned digit = static_cast<unsigned>(at(p) - '0');
          if (!v4)
            v4 = digit;
          else if (*v4 == 0)
            return std::nullopt;
          else
            v4 = *v4 * 10 + digit;
          if (*v4 > 255) return std::nullopt;
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (!eof(p) && at(p) == ':') {
      ++p;
      // A single colon must be followed by another piece or a second colon; "1:" is refused.
      if (eof(p)) return std::nullopt;
    } else if (!eof(p)) {
      return std::nullopt;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Moves the pieces read after "::" to the end, last one first, swapping zeros into their old
    // slots. For "1::2:3", compress is 2 and piece 4, so slot 3 goes to 7 and slot 2 to 6, leaving
    // 1,0,0,0,0,0,2,3.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }

  // Serialise: the first longest run of two or more zero pieces becomes "::".
  std::size_t best_start = 8, best_len = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    // Strictly longer, so the earlier of two equal runs wins. Starting from a length of 1 leaves a
    // single zero piece written as "0", and best_start at 8 then matches no index.
    if (j - i > best_len) {
      best_start = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out = "[";
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == best_start) {
      // The piece before the run has already written its colon, so one more makes "::"; only a run
      // at the very start needs both.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece_text;
    unsigned v = address[i];
    do {
      piece_text.insert(piece_text.begin(), kHex[v & 0xF]);
      v >>= 4;
    } while (v);
    out += piece_text;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// --- Hosts --------------------------------------------------------------------------------------

std::optional<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  bool has_a_label = false;
  // Plain ASCII names are just lowercased. A label that starts with "xn--" in any case sends the
  // name through libidn2, as non-ASCII text does.
  if (ascii) {
    for (auto label : split_dots(domain))
      has_a_label =
          has_a_label || (label.size() >= 4 && ascii_lowercase(label.substr(0, 4)) == "xn--");
  }
  std::string out;
  if (ascii && !has_a_label) {
    out = ascii_lowercase(domain);
  } else {
    // libidn2 takes a C string, so an embedded NUL, which "%00" can decode to, would cut the name
    // short and convert a different host.
    if (domain.find('\0') != std::string::npos) return std::nullopt;
    char* raw = nullptr;
    int rc = idn2_to_ascii_8z(domain.c_str(), &raw, IDN2_NONTRANSITIONAL);
    // Takes ownership before the result is checked, so each return below frees the buffer.
    CHandle<char, idn2_free> converted(raw);
    if (rc != IDN2_OK || !converted) return std::nullopt;
    out = ascii_lowercase(converted.get());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  if (!special) {
    std::string out;
    for (unsigned char c : input) {
      if (is_forbidden_host_code_point(c)) return std::nullopt;
      if (in_c0_control_set(c))
        percent_encode_byte(c, out);
      else
        out += static_cast<char>(c);
    }
    return out;
  }
  // Decoding comes first so that the forbidden check sees the real characters: "a%2Fb" turns into
  // "a/b" and is refused, while "ex%41mple" becomes "example". An empty host fails in
  // domain_to_ascii.
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return std::nullopt;
  for (unsigned char c : *ascii)
    if (is_forbidden_domain_code_point(c)) return std::nullopt;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// --- Paths --------------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) {
  return s == "." || ascii_lowercase(s) == "%2e";
}
bool is_double_dot(std::string_view s) {
  std::string l = ascii_lowercase(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}
bool is_normalized_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}
bool is_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// Parses a path (already past its first separator, if any) into segments, as the path state does.
std::vector<std::string> parse_path(std::string_view in, bool special, bool file) {
  // Resolves dot segments while splitting: "a/b/../c" gives "a", "c". The pass at the end of input
  // always leaves a last segment, so empty text yields one empty segment, which parse writes as
  // "/".
  std::vector<std::string> path;
  std::string buffer;
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  auto shorten = [&] {
    // ".." cannot climb above the drive: "C:/.." in a file URL keeps "C:".
    if (file && path.size() == 1 && is_normalized_drive_letter(path[0])) return;
    if (!path.empty()) path.pop_back();
  };
  for (std::size_t i = 0;; ++i) {
    bool end = i >= in.size();
    if (end || is_sep(in[i])) {
      if (is_double_dot(buffer)) {
        shorten();
        // A closing dot segment names a directory, so an empty segment keeps the trailing slash:
        // "a/b/.." becomes "a/".
        if (end) path.emplace_back();
      } else if (is_single_dot(buffer) && end) {
        path.emplace_back();
      } else if (!is_single_dot(buffer)) {
        // Only the first segment can be a drive; its old "C|" spelling is rewritten as "C:".
        if (file && path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
        path.push_back(buffer);
      }
      buffer.clear();
      if (end) break;
    } else {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (in_path_set(c))
        percent_encode_byte(c, buffer);
      else
        buffer += static_cast<char>(c);
    }
  }
  return path;
}

std::size_t find_end(std::string_view s, std::string_view stops) {
  std::size_t end = s.find_first_of(stops);
  return end == std::string_view::npos ? s.size() : end;
}

// Empty text gives 0, which the caller must tell apart from a written port. Checking the range at
// each digit also keeps long input from overflowing.
std::optional<std::uint32_t> parse_port(std::string_view port) {
  std::uint32_t value = 0;
  for (char c : port) {
    if (!is_ascii_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return value;
}

std::optional<std::uint32_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Username and password are already percent-encoded and the host already normalised, so parse can
// append them to the href unchanged. An unset port means none was given or it was the scheme's
// default.
struct Authority {
  std::string username, password, host;
  std::optional<std::uint32_t> port;
};

// Authority = [credentials "@"] host [":" port].
std::optional<Authority> parse_authority(std::string_view authority, std::string_view scheme,
                                         bool special) {
  Authority out;
  // The last '@' ends the credentials; earlier ones belong to them and are escaped. "a@b@host" has
  // the username "a%40b" and the host "host".
  std::size_t at = authority.rfind('@');
  std::string_view host_port = authority;
  if (at != std::string_view::npos) {
    host_port = authority.substr(at + 1);
    if (host_port.empty()) return std::nullopt;
    std::string_view credentials = authority.substr(0, at);
    std::size_t colon = credentials.find(':');
    out.username = percent_encode(credentials.substr(0, colon), in_userinfo_set);
    if (colon != std::string_view::npos)
      out.password = percent_encode(credentials.substr(colon + 1), in_userinfo_set);
  }
  // Colons inside brackets belong to an IPv6 address: in "[::1]:8080" only the one after ']'
  // starts the port.
  bool in_brackets = false;
  std::size_t colon = std::string_view::npos;
  for (std::size_t i = 0; i < host_port.size(); ++i) {
    char c = host_port[i];
    if (c == '[') in_brackets = true;
    if (c == ']') in_brackets = false;
    if (c == ':' && !in_brackets) {
      colon = i;
      break;
    }
  }
  std::string_view host = host_port.substr(0, colon);
  if (colon != std::string_view::npos) {
    if (host.empty()) return std::nullopt;
    std::string_view port_text = host_port.substr(colon + 1);
    auto port = parse_port(port_text);
    if (!port) return std::nullopt;
    if (!port_text.empty() && *port != default_port(scheme)) out.port = *port;
  }
  if (special && host.empty()) return std::nullopt;
  auto parsed = parse_host(host, special);
  if (!parsed) return std::nullopt;
  out.host = std::move(*parsed);
  return out;
}

}  // namespace

// Compares exactly, so the scheme must already be in lower case, as parse passes it.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// There is no base URL to resolve against, so text without a scheme gives nullopt. The casts to
// unsigned char when trimming matter: where char is signed, UTF-8 bytes are negative and would be
// stripped as if they were controls.
std::optional<Url> parse(std::string_view raw) {
  // Strip C0 controls and spaces around, tabs and newlines anywhere.
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string input;
  input.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') input += c;

  if (input.empty() || !is_ascii_alpha(input[0])) return std::nullopt;
  std::size_t colon = 1;
  while (colon < input.size() &&
         (is_ascii_alpha(input[colon]) || is_ascii_digit(input[colon]) || input[colon] == '+' ||
          input[colon] == '-' || input[colon] == '.'))
    ++colon;
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;

  Url url;
  url.scheme = ascii_lowercase(std::string_view(input).substr(0, colon));
  std::string_view rest = std::string_view(input).substr(colon + 1);
  const bool special = is_special_scheme(url.scheme);
  const bool file = url.scheme == "file";
  auto is_sep = [&](char c) { return c == '/' || (special && c == '\\'); };
  std::optional<std::string_view> fragment;
  // The fragment is cut before the query, since a '?' after '#' belongs to the fragment: "#a?b"
  // has no query. With both removed, the searches for host and path below need to look for slashes
  // only.
  if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
  }
  std::optional<std::string_view> query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  Authority authority_parts;

  std::string_view path_text;
  bool has_path_list = true;
  if (file) {
    url.host = "";
    if (rest.size() >= 2 && is_sep(rest[0]) && is_sep(rest[1])) {
      std::string_view after = rest.substr(2);
      std::size_t end = find_end(after, "/\\");
      std::string_view authority = after.substr(0, end);
      if (is_drive_letter(authority)) {
        path_text = after;
      } else {
        if (!authority.empty()) {
          // Goes straight to parse_host, so a file URL has no credentials or port: the ':' of
          // "server:80" is a forbidden character and fails the parse.
          auto host = parse_host(authority, true);
          if (!host) return std::nullopt;
          url.host = (*host == "localhost") ? "" : *host;
        }
        path_text = after.substr(end);
        if (!path_text.empty()) path_text.remove_prefix(1);
      }
    } else {
      path_text = rest;
      if (!path_text.empty() && is_sep(path_text[0])) path_text.remove_prefix(1);
    }
  } else if (special) {
    // Any number of slashes or backslashes is accepted, even none: "http:example.com" and
    // "http:\\example.com" both have the host "example.com".
    std::size_t start = 0;
    while (start < rest.size() && is_sep(rest[start])) ++start;
    std::string_view after = rest.substr(start);
    std::size_t end = find_end(after, "/\\");
    auto parts = parse_authority(after.substr(0, end), url.scheme, true);
    if (!parts) return std::nullopt;
    authority_parts = std::move(*parts);
    url.host = authority_parts.host;
    path_text = after.substr(end);
    if (!path_text.empty()) path_text.remove_prefix(1);
  } else if (rest.size() >= 2 && rest[0] == '/' && rest[1] == '/') {
    std::string_view after = rest.substr(2);
    std::size_t end = find_end(after, "/");
    auto parts = parse_authority(after.substr(0, end), url.scheme, false);
    if (!parts) return std::nullopt;
    authority_parts = std::move(*parts);
    url.host = authority_parts.host;
    path_text = after.substr(end);
    if (path_text.empty())
      has_path_list = false;
    else
      path_text.remove_prefix(1);
  } else if (!rest.empty() && rest[0] == '/') {
    path_text = rest.substr(1);
  } else {
    // Neither a host nor a leading slash, as in "mailto:a@b": the rest is kept as one text, not
    // split into segments, and last_segment is left unset.
    url.opaque_path = true;
  }

  // Serialisation.
  url.href = url.scheme + ":";
  if (url.host) {
    url.href += "//";
    const auto& a = authority_parts;
    if (!a.username.empty() || !a.password.empty()) {
      url.has_credentials = true;
      url.href += a.username;
      if (!a.password.empty()) url.href += ":" + a.password;
      url.href += "@";
    }
    url.href += *url.host;
    if (a.port) url.href += ":" + std::to_string(*a.port);
  }
  if (url.opaque_path) {
    url.href += percent_encode(rest, in_c0_control_set);
  } else if (has_path_list) {
    auto segments = parse_path(path_text, special, file);
    if (!segments.empty()) url.last_segment = segments.back();
    // Without a host, a path whose first segment is empty would begin with "//" and be read as a
    // host next time. "foo:/a/..//b" has the segments "" and "b", so it is written "foo:/.//b".
    if (!url.host && segments.size() > 1 && segments[0].empty()) url.href += "/.";
    for (const auto& segment : segments) url.href += "/" + segment;
  }
  // Tests for presence, not content, so a bare trailing "?" is kept.
  if (query) {
    url.href += "?" + percent_encode(
                          *query, [special](unsigned char c) { return in_query_set(c, special); });
  }
  // Stored apart; the href never contains the fragment.
  if (fragment) url.fragment = percent_encode(*fragment, in_fragment_set);
  return url;
}

}  // namespace tolva::url
