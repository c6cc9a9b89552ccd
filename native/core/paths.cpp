/*
 * Takes paths apart and puts them together by looking at their text alone, without asking the file
 * system. The views returned by the splitting functions point into the caller's text, so that text
 * must outlive them. The extension and stem functions expect a bare name, such as file_name
 * returns, since they do not look for separators.
 */
#include "paths.h"

#include <cctype>

namespace tolva::paths {
namespace {

bool is_drive_letter_prefix(std::string_view path) {
  return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':';
}

// Length of a Windows prefix that is not a name: "C:", "\\server\share", "\\?\C:", "\\.\device".
std::size_t windows_prefix_length(std::string_view path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && sep(path[0]) && sep(path[1])) {
    std::size_t pos = 2;
    if (path.size() > 3 && (path[2] == '?' || path[2] == '.') && sep(path[3])) {
      pos = 4;
      if (is_drive_letter_prefix(path.substr(pos))) return pos + 2;
      if (path.substr(pos, 4) == "UNC\\") pos += 4;
    }
    // server, then share
    for (int part = 0; part < 2; ++part) {
      while (pos < path.size() && !sep(path[pos])) ++pos;
      if (part == 0 && pos < path.size()) ++pos;
    }
    return pos;
  }
  if (is_drive_letter_prefix(path)) return 2;
  return 0;
}

}  // namespace

bool is_separator(char c, Flavour flavour) {
  return c == '/' || (flavour == Flavour::windows && c == '\\');
}

std::optional<std::string_view> file_name(std::string_view path, Flavour flavour) {
  if (flavour == Flavour::windows) path.remove_prefix(windows_prefix_length(path));
  std::size_t end = path.size();
  while (end > 0) {
    while (end > 0 && is_separator(path[end - 1], flavour)) --end;
    std::size_t begin = end;
    while (begin > 0 && !is_separator(path[begin - 1], flavour)) --begin;
    std::string_view component = path.substr(begin, end - begin);
    // Empty only when nothing but separators was left, as for "/".
    if (component.empty()) return std::nullopt;
    // Goes round again with the text before the dot: "/a/b/./" first yields ".", then "b".
    if (component == ".") {
      end = begin;
      continue;
    }
    if (component == "..") return std::nullopt;
    return component;
  }
  return std::nullopt;
}

std::optional<std::string_view> extension_of_name(std::string_view name) {
  if (name == "..") return std::nullopt;
  // The last dot counts: "a.tar.gz" has the extension "gz" and, in stem_of_name, the stem "a.tar".
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem_of_name(std::string_view name) {
  if (name == "..") return name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

bool is_reserved_device_name(std::string_view name) {
  // Cut at the first dot, not the last, so "nul.tar.gz" is tested as "nul"; without a dot the
  // whole name is taken.
  std::string_view base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  auto upper = [](std::string_view text) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  };
  if (base.size() == 3) {
    std::string word = upper(base);
    return word == "CON" || word == "PRN" || word == "AUX" || word == "NUL";
  }
  if (base.size() < 4) return false;
  std::string word = upper(base.substr(0, 3));
  if (word != "COM" && word != "LPT") return false;
  // Compared as text because a superscript digit takes two bytes. "COM10" leaves "10", which
  // matches nothing.
  std::string_view digit = base.substr(3);
  // U+00B9, U+00B2 and U+00B3 in UTF-8.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

std::string join(std::string_view dir, std::string_view name, Flavour flavour) {
  std::string out(dir);
  // "C:" joined with "a" stays "C:a", relative to the drive's current folder; a separator would
  // make it the drive's root.
  bool bare_drive = flavour == Flavour::windows && dir.size() == 2 && is_drive_letter_prefix(dir);
  if (!dir.empty() && !is_separator(dir.back(), flavour) && !bare_drive)
    out += flavour == Flavour::windows ? '\\' : '/';
  out.append(name);
  return out;
}

}  // namespace tolva::paths
