/*
 * Turns cell texts into column widths in two stages. Adding a text decodes it character by
 * character, sums the pixels of each line and keeps the widest line seen for its column; asking
 * for the widths converts those maxima, padding included, to Excel's unit. Only the maxima are
 * stored, so texts may arrive in any order and need not outlive the call.
 */
#include "column_fit.h"

#include <algorithm>
#include <array>

namespace tolva::xlsx {
namespace {

// Advance widths of Calibri 11 pt at 96 dpi for ' ' (0x20) through '~' (0x7E).
constexpr std::array<std::uint8_t, 95> kAsciiPixels = {
    3, 5,  6, 7, 7, 11, 10, 3,  5, 5, 7, 7, 4,  5,  4,  6,  // space ! " # $ % & ' ( ) * + , - . /
    7, 7,  7, 7, 7, 7,  7,  7,  7, 7,                       // 0-9
    4, 4,  7, 7, 7, 7,  13,                                 // : ; < = > ? @
    9, 8,  8, 9, 7, 7,  9,  9,  4, 5, 8, 6, 12, 10, 10,     // A-O
    8, 10, 8, 7, 7, 9,  9,  13, 8, 7, 7,                    // P-Z
    5, 6,  5, 7, 7, 4,                                      // [ \ ] ^ _ `
    7, 8,  6, 8, 8, 5,  7,  8,  4, 4, 7, 4, 12, 8,  8,      // a-o
    8, 8,  5, 6, 5, 8,  7,  11, 7, 7, 6,                    // p-z
    5, 7,  5, 7,                                            // { | } ~
};
constexpr std::uint64_t kOtherPixels = 8;
constexpr std::uint64_t kWidePixels = 15;
constexpr std::uint64_t kCellPadding = 7;

bool is_wide(char32_t c) {
  return (c >= 0x1100 && c <= 0x115F) ||  // Hangul Jamo initials
         (c >= 0x2E80 && c <= 0x303E) ||  // CJK radicals, symbols and punctuation
         (c >= 0x3041 && c <= 0x33FF) ||  // Kana, Bopomofo, compatibility
         (c >= 0x3400 && c <= 0x4DBF) ||  // CJK extension A
         (c >= 0x4E00 && c <= 0x9FFF) ||  // CJK unified ideographs
         (c >= 0xA000 && c <= 0xA4CF) ||  // Yi
         (c >= 0xAC00 && c <= 0xD7A3) ||  // Hangul syllables
         (c >= 0xF900 && c <= 0xFAFF) ||  // CJK compatibility ideographs
         (c >= 0xFE30 && c <= 0xFE4F) ||  // CJK compatibility forms
         (c >= 0xFF00 && c <= 0xFF60) ||  // full-width forms
         (c >= 0xFFE0 && c <= 0xFFE6) ||  // full-width signs
         c >= 0x10000;                    // emoji and supplementary ideographs
}

// Control characters get the 8 px default too, except the line feed, which text_pixel_width takes
// out first.
std::uint64_t char_pixels(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return kAsciiPixels[c - 0x20];
  return is_wide(c) ? kWidePixels : kOtherPixels;
}

// Next character of UTF-8 text; a stray byte counts as one character of its own.
char32_t next_char(std::string_view text, std::size_t& pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos++]);
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  char32_t c = extra == 3   ? lead & 0x07
               : extra == 2 ? lead & 0x0F
               : extra == 1 ? lead & 0x1F
                            : lead;
  for (; extra > 0 && pos < text.size(); --extra, ++pos) {
    unsigned char byte = static_cast<unsigned char>(text[pos]);
    // A byte that does not continue the sequence stays unread and starts the next character, so a
    // truncated sequence cannot swallow its neighbour. For a complete one, C3 A9 gives 3 << 6 |
    // 0x29 = U+00E9.
    if ((byte & 0xC0) != 0x80) break;
    c = (c << 6) | (byte & 0x3F);
  }
  return c;
}

}  // namespace

std::uint64_t text_pixel_width(std::string_view text) {
  std::uint64_t widest = 0, line = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    if (c == U'\n') {
      widest = std::max(widest, line);
      line = 0;
    } else {
      line += char_pixels(c);
    }
  }
  // The last line has no line feed after it, so it is compared here: "ab\nc" has lines of 15 and 6
  // px and gives 15.
  return std::max(widest, line);
}

double column_width_for_pixels(std::uint64_t pixels) {
  double padded = static_cast<double>(pixels + kCellPadding);
  // Both branches give 1 at 12 px, so the width does not jump there. "Hi" is 9 + 4 = 13 px, 20
  // with padding, and (20 - 5) / 7 is about 2.14.
  double width = padded <= 12 ? padded / 12 : (padded - 5) / 7;
  return std::min(width, kMaxColumnWidth);
}

void ColumnFit::add(std::uint16_t column, std::string_view text) {
  if (text.empty()) return;
  // Columns skipped on the way are filled with 0, which widths() takes as nothing to fit.
  if (pixels_.size() <= column) pixels_.resize(column + 1u, 0);
  pixels_[column] = std::max(pixels_[column], text_pixel_width(text));
}

std::vector<std::pair<std::uint16_t, double>> ColumnFit::widths() const {
  std::vector<std::pair<std::uint16_t, double>> out;
  for (std::size_t column = 0; column < pixels_.size(); ++column) {
    if (pixels_[column] == 0) continue;
    out.emplace_back(static_cast<std::uint16_t>(column), column_width_for_pixels(pixels_[column]));
  }
  return out;
}

}  // namespace tolva::xlsx
