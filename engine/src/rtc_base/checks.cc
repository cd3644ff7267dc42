/*
 * Writes a failed check's file, line, condition and message to stderr, flushes stderr so the
 * report is not lost, then aborts the process.
 */
#include "rtc_base/checks.h"

#include <cstdio>
#include <cstdlib>

namespace rtc::internal {

void FatalCheckFailure(const char* file, int line, const char* condition,
                       const std::string& message) {
  std::fprintf(stderr, "\n\n#\n# Fatal error in: %s, line %d\n# Check failed: %s\n# %s\n#\n", file,
               line, condition, message.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace rtc::internal
