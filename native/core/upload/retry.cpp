#include "retry.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <string>

namespace tolva {

#ifdef TOLVA_TEST_SEAMS
// Declared only for the test suite (tests/native/upload_seams.h).
void override_retry_settings_for_tests(const RetrySettings& settings);
#endif

namespace {

std::mutex settings_mutex;
RetrySettings current_settings;

RetrySettings settings_now() {
  std::lock_guard lock(settings_mutex);
  return current_settings;
}

}  // namespace

#ifdef TOLVA_TEST_SEAMS
void override_retry_settings_for_tests(const RetrySettings& settings) {
  std::lock_guard lock(settings_mutex);
  current_settings = settings;
}
#endif

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now) {
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    // Anything past a day is as good as "wait the longest"; the cap comes later.
    if (value.size() > 6) return std::chrono::seconds(86'400);
    return std::chrono::seconds(std::stol(std::string(value)));
  }
  // An HTTP date: IMF-fixdate, or the obsolete RFC 850 and asctime forms. It must name a weekday
  // and GMT, so that a stray word is not read as a date.
  std::string text(value);
  if (text.find("GMT") == std::string::npos || text.find(':') == std::string::npos)
    return std::nullopt;
  std::time_t at = curl_getdate(text.c_str(), nullptr);
  if (at == -1) return std::nullopt;
  return std::chrono::seconds(std::max<std::time_t>(0, at - now));
}

std::chrono::milliseconds retry_wait(unsigned next_attempt,
                                     std::optional<std::chrono::seconds> retry_after,
                                     double jitter) {
  using std::chrono::milliseconds;
  milliseconds base;
  if (retry_after) {
    base = std::min<milliseconds>(*retry_after, kMaxRetryWait);
  } else {
    unsigned doublings = std::min(next_attempt < 2 ? 0u : next_attempt - 2, 16u);
    milliseconds doubled(settings_now().first_wait.count() * (1LL << doublings));
    base = std::min(doubled, kMaxRetryWait);
  }
  jitter = std::clamp(jitter, 0.0, 1.0);
  milliseconds extra(static_cast<long long>(static_cast<double>(base.count()) * 0.25 * jitter));
  return std::min(base + extra, kMaxRetryWait);
}

std::chrono::milliseconds next_retry_wait(unsigned next_attempt,
                                          std::optional<std::chrono::seconds> retry_after) {
  thread_local std::minstd_rand random{std::random_device{}()};
  std::uniform_real_distribution<double> share(0.0, 1.0);
  return retry_wait(next_attempt, retry_after, share(random));
}

}  // namespace tolva
