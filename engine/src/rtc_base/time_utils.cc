/*
 * Reads the monotonic clock, unaffected by wall-clock changes; microseconds and milliseconds
 * truncate the nanoseconds.
 */
#include "rtc_base/time_utils.h"

#include <time.h>

namespace rtc {

int64_t TimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

int64_t TimeMicros() { return TimeNanos() / 1000; }

int64_t TimeMillis() { return TimeNanos() / 1'000'000; }

}  // namespace rtc
