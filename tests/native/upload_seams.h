// The upload engine's test seam: the test suite's certificate authority and shortened time-outs.
// Only the tests declare this; the program has no way to reach it.
#pragma once

#include "core/upload/http.h"

namespace tolva {

void override_http_settings_for_tests(const HttpSettings& settings);

}  // namespace tolva
