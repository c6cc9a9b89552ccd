// The upload engine's test seams: the test suite's certificate authority, shortened time-outs and
// shortened waits between tries.
// Only the tests declare this; the program has no way to reach it.
#pragma once

#include "core/upload/http.h"
#include "core/upload/retry.h"

namespace tolva {

void override_http_settings_for_tests(const HttpSettings& settings);
void override_retry_settings_for_tests(const RetrySettings& settings);

}  // namespace tolva
