// Text from outside (file names, paths, the service's messages) as tolva-cli writes it: to a
// terminal as one line with nothing in it that the terminal would act on or show as something
// else; to a pipe or a file exactly as it is, so that what a script reads is the text itself.
#pragma once

#include <string>
#include <string_view>

namespace tolva::cli {

// Escapes, C style, what could break the line or hide in it: \n, \r and \t by those names, the
// other C0 controls, DEL and the bytes of invalid UTF-8 as \xHH, the C1 controls, the line and
// paragraph separators (U+2028, U+2029) and the bidirectional formatting characters (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) as \uHHHH, and the backslash itself as \\,
// so that every escape reads back one way. Text with none of these comes back byte for byte.
std::string terminal_text(std::string_view text);

enum class Stream { out, err };  // standard output, standard error

// Whether the stream is a terminal (asked once, when first needed).
bool is_terminal(Stream stream);

// `text` as it goes to the stream: terminal_text(text) on a terminal, else the text unchanged.
std::string shown_text(Stream stream, std::string_view text);
inline std::string out_text(std::string_view text) {
  return shown_text(Stream::out, text);
}
inline std::string err_text(std::string_view text) {
  return shown_text(Stream::err, text);
}

}  // namespace tolva::cli
