#pragma once

#include <cstdint>

namespace rtc {

// Monotonic clock readings.
int64_t TimeNanos();
int64_t TimeMicros();
int64_t TimeMillis();

}  // namespace rtc
