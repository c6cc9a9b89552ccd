/*
 * Both public functions walk the bytes with one shared validator, which reports either a
 * sequence's length or how many bytes to give up on. The check stops at the first failure, while
 * the repair replaces those bytes and goes on.
 */
#include "utf8.h"

namespace tolva {
namespace {

// Length of the valid sequence at `pos`, or 0 with `bad` set to the length of the maximal invalid
// subpart to replace.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& bad) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) return 1;
  std::size_t need;
  // These bounds apply to the second byte alone. They narrow after E0 and F0 to refuse overlong
  // forms, after ED to refuse surrogates, and after F4 to refuse values above U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) {
      bad = i;
      return 0;
    }
    unsigned char b = byte(pos + i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // The offending byte is not counted: E2 82 41 gives bad = 2, so one U+FFFD replaces E2 82
      // and 41 is read afresh.
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    std::size_t n = valid_sequence(bytes, pos, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t bad = 0;
    std::size_t n = valid_sequence(bytes, pos, bad);
    if (n) {
      out.append(bytes.substr(pos, n));
      pos += n;
    } else {
      out.append("\xEF\xBF\xBD");
      pos += bad;
    }
  }
  return out;
}

}  // namespace tolva
