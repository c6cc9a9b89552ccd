/*
 * Converts between seconds since 1970 and ISO 8601 UTC text by integer arithmetic alone, without
 * the C library's time functions or time zone. Both directions count days in 400-year eras of
 * 146097 days, with years starting in March so that a leap day comes last. The parser checks form
 * and ranges before it computes.
 */
#include "iso_time.h"

#include <string>

namespace tolva {
namespace {

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar (H. Hinnant's algorithm).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February belong to the year before. For 1970-01-01, y is 1969, era 4, yoe 369, doy
  // 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

std::string iso_time(std::int64_t seconds) {
  // Rounds down before 1970 too, so `rest` is never negative: -1 gives day -1 and 86399, which is
  // 23:59:59.
  std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  std::int64_t rest = seconds - days * 86400;
  // civil_from_days
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365. The era's last day, 146096, gives 145999 / 365
  // = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months counted from March: day 306 gives 10, which is January.
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
  auto two = [](std::int64_t n) {
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
  };
  std::string year = std::to_string(y);
  year.insert(0, year.size() < 4 ? 4 - year.size() : 0, '0');
  return year + "-" + two(m) + "-" + two(d) + "T" + two(rest / 3600) + ":" + two(rest / 60 % 60) +
         ":" + two(rest % 60) + "Z";
}

std::optional<std::int64_t> parse_iso_time(std::string_view text, bool round_up) {
  auto digits = [&](std::size_t at, std::size_t n) -> std::optional<unsigned> {
    if (at + n > text.size()) return std::nullopt;
    unsigned value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
  };
  auto at = [&](std::size_t i, char c) { return i < text.size() && text[i] == c; };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2),
       minute = digits(14, 2), second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || !at(4, '-') || !at(7, '-') ||
      !at(10, 'T') || !at(13, ':') || !at(16, ':'))
    return std::nullopt;
  std::size_t i = 19;
  bool fraction = false;
  if (at(i, '.')) {
    std::size_t start = ++i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      if (text[i] != '0') fraction = true;
      ++i;
    }
    // A point needs 1 to 9 digits after it.
    if (i == start || i - start > 9) return std::nullopt;
  }
  if (!at(i, 'Z') || i + 1 != text.size()) return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes kDays.
  if (*month < 1 || *month > 12 || *day < 1) return std::nullopt;
  unsigned month_days = kDays[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
  if (*day > month_days || *hour > 23 || *minute > 59 || *second > 59) return std::nullopt;
  std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Added to the total, so a rounded-up :59 carries into the next minute; ".000" adds nothing.
  return seconds + (round_up && fraction ? 1 : 0);
}

}  // namespace tolva
