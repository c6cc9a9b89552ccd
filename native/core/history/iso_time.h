// Times of the history as the page and tolva-cli see them: ISO 8601 in UTC, "2026-12-19T13:00:05Z".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolva {

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ" (years 0000 to 9999).
std::string iso_time(std::int64_t seconds);

// Strict: "YYYY-MM-DDTHH:MM:SSZ", with an optional fraction of 1 to 9 digits after the seconds
// (as JavaScript's toISOString() writes it). `round_up`: a fraction counts as the next second
// (for a range's start, since records are kept to the second). Nothing for any other text or a
// date that does not exist.
std::optional<std::int64_t> parse_iso_time(std::string_view text, bool round_up = false);

}  // namespace tolva
