// Text from outside (file names, paths, the service's messages) as tolva-cli writes it to a
// terminal: one line, nothing in it that a terminal would act on or show as something else.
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

}  // namespace tolva::cli
