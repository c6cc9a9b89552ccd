/*
 * Makes one printable line of outside text in a single pass: ASCII is decided byte by byte, and
 * bytes from 0x80 up go through a UTF-8 decoder whose result picks between copying the sequence,
 * escaping its code point and escaping one raw byte. The pass runs only when the target stream is
 * a terminal. Other streams get a plain copy.
 */
#include "terminal_text.h"

#include <unistd.h>

#include <cstdint>

namespace tolva::cli {
namespace {

// The length of the well-formed UTF-8 sequence at `text[i]` and its code point; 0 when the bytes
// there are not one (overlong forms, surrogates and values past U+10FFFF included).
std::size_t utf8_sequence(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  std::uint32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, min = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, min = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, min = 0x10000, code = lead & 0x07;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a cut-off sequence.
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(k) & 0x3F);
  }
  // E0 80 AF, for example, decodes to 0x2F, below the three-byte minimum 0x800, and is refused.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Each code point listed fits the four digits the caller writes; append_hex would drop higher
// ones.
bool shown_escaped(std::uint32_t code) {
  return (code >= 0x80 && code <= 0x9F) || code == 0x2028 || code == 0x2029 || code == 0x061C ||
         code == 0x200E || code == 0x200F || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

// `prefix` and `value` in `digits` lower-case hex digits.
void append_hex(std::string& out, const char* prefix, std::uint32_t value, int digits) {
  out += prefix;
  // Highest digit first: 0x1B in two digits takes shifts 4 and 0, giving 1b.
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
    out += "0123456789abcdef"[(value >> shift) & 0xF];
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c == '\\')
        out += "\\\\";
      else if (c == '\n')
        out += "\\n";
      else if (c == '\r')
        out += "\\r";
      else if (c == '\t')
        out += "\\t";
      else if (c < 0x20 || c == 0x7F)
        append_hex(out, "\\x", c, 2);
      else
        out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::uint32_t code = 0;
    const std::size_t length = utf8_sequence(text, i, code);
    if (length == 0) {
      append_hex(out, "\\x", c, 2);
      // Skips only the bad byte, so E2 41 becomes \xe2 followed by a plain A.
      ++i;
    } else {
      if (shown_escaped(code))
        append_hex(out, "\\u", code, 4);
      else
        out.append(text.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool is_terminal(Stream stream) {
  // The first call settles both streams; redirecting a descriptor later goes unnoticed.
  static const bool out = isatty(STDOUT_FILENO) != 0;
  static const bool err = isatty(STDERR_FILENO) != 0;
  return stream == Stream::out ? out : err;
}

std::string shown_text(Stream stream, std::string_view text) {
  return is_terminal(stream) ? terminal_text(text) : std::string(text);
}

}  // namespace tolva::cli
