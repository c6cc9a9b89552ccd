// When an upload is tried again, and after how long. Only what provably never reached the service
// (no connection could be made) and the service's own "send it again" answers (429, 503) are tried
// again: a request whose body went out, or any other answer, may have stored the image already.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string_view>

namespace tolva {

// The engine's waits; fixed in the program, shortened only by the test suite.
struct RetrySettings {
  // The wait before the second try; it doubles for each try after that (1 s, 2 s, 4 s...).
  std::chrono::milliseconds first_wait{1000};
};

inline constexpr unsigned kDefaultUploadAttempts = 3;
inline constexpr unsigned kMaxUploadAttempts = 10;
// The longest wait, whatever the service's Retry-After asks for.
inline constexpr std::chrono::milliseconds kMaxRetryWait{60'000};

// A status whose answer asks for the request to be sent again.
inline bool retry_status(long status) {
  return status == 429 || status == 503;
}

// A Retry-After value: delta-seconds (digits only) or an HTTP date, taken against `now`; a date
// in the past is a wait of 0. Nothing for anything else. Not capped.
std::optional<std::chrono::seconds> parse_retry_after(std::string_view value, std::time_t now);

// The wait before try number `next_attempt` (2 for the first retry): the service's Retry-After
// when it gave one, else first_wait doubled for each earlier retry; either lengthened by
// `jitter` (0 to 1, as a share of a quarter of the wait) and capped at kMaxRetryWait.
std::chrono::milliseconds retry_wait(unsigned next_attempt,
                                     std::optional<std::chrono::seconds> retry_after,
                                     double jitter);

// The wait of try `next_attempt` under the program's settings and a random jitter.
std::chrono::milliseconds next_retry_wait(unsigned next_attempt,
                                          std::optional<std::chrono::seconds> retry_after);

}  // namespace tolva
