// Trimming of white space by the Unicode White_Space property, as the upload rules use it for
// addresses, album ids and the service's texts.
#pragma once

#include <string_view>

namespace tolva {

// Length in bytes of the White_Space character that starts `s`, or 0.
inline std::size_t leading_white_space_length(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  auto at = [&](std::size_t i) { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && at(1) == 0x80 &&
      (at(2) <= 0x8A || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF) && at(2) >= 0x80)
    return 3;                                                 // U+2000..
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length in bytes of the White_Space character that ends `s`, or 0.
inline std::size_t trailing_white_space_length(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (leading_white_space_length(tail) == len) return len;
  }
  return 0;
}

inline std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = leading_white_space_length(s)) s.remove_prefix(n);
  while (std::size_t n = trailing_white_space_length(s)) s.remove_suffix(n);
  return s;
}

inline bool is_blank(std::string_view s) {
  return trim_white_space(s).empty();
}

}  // namespace tolva
