// The page's files, compiled into the program at build time (generated from src/, the
// application icons under icons/, and config/service.json).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tolva::shell {

struct Asset {
  std::string_view path;       // relative to the page's root, "/"-separated: "locales/i18n-data.js"
  std::string_view mime_type;  // Content-Type, with the charset for text
  std::string_view bytes;
};

// Every embedded file, sorted by path.
std::span<const Asset> assets();

// Exact look-up; nullptr for an unknown path.
const Asset* find_asset(std::string_view path);

}  // namespace tolva::shell
