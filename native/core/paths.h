// Path rules as pure text functions, in a POSIX and a Windows flavour. The platform's flavour is
// chosen at build time; both are available everywhere so both can be tested everywhere.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolva::paths {

enum class Flavour { posix, windows };

#ifdef _WIN32
inline constexpr Flavour native_flavour = Flavour::windows;
#else
inline constexpr Flavour native_flavour = Flavour::posix;
#endif

bool is_separator(char c, Flavour flavour);

// The last name component: trailing separators and "." components are skipped; a drive or share
// prefix (Windows) is not a name. Nothing for an empty path, a bare root or drive, or a path whose
// last component is "..".
std::optional<std::string_view> file_name(std::string_view path, Flavour flavour = native_flavour);

// The text after the last dot of a file name. A name whose only dot is its first character, and
// "..", have none; "name." has an empty one.
std::optional<std::string_view> extension_of_name(std::string_view name);

// The text before the last dot by the same rule; the whole name when it has no extension.
std::string_view stem_of_name(std::string_view name);

// Whether Windows takes `name` (a last path component) for one of its devices wherever it stands:
// CON, PRN, AUX, NUL, COM0 to COM9 and LPT0 to LPT9 (with superscript digits 1 to 3 too), in any
// case, alone or before an extension, trailing dots and spaces ignored. "NUL.txt" is the device.
bool is_reserved_device_name(std::string_view name);

// dir + separator + name; no separator added when dir already ends with one (or is empty, or a
// bare Windows drive such as "C:").
std::string join(std::string_view dir, std::string_view name, Flavour flavour = native_flavour);

}  // namespace tolva::paths
