#include "ProcessLimits.h"

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ProcessStats.h"

uint64_t raiseOpenFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

void limitMallocArenas() {
  // A figure given in the environment is the user's choice.
  if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
}

bool hasRoomForPeer(const ResourceUsage& usage, const ResourceLimits& limits) {
  const auto fits = [](uint64_t used, uint64_t reserve, uint64_t max) {
    return max == 0 || (used < max && max - used > reserve);
  };
  return fits(usage.openFds, kPeerFdReserve, limits.maxOpenFds) &&
         fits(usage.threads, kPeerThreadReserve, limits.maxThreads);
}

ResourceUsage currentResourceUsage() {
  const ProcessStats stats = readProcessStats();
  return {static_cast<uint64_t>(stats.openFds), static_cast<uint64_t>(stats.threads)};
}

namespace {

// A number from a one-line file of the kernel; 0 when missing or not a number ("max").
uint64_t readNumberFile(const char* path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text.empty() ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  try {
    return std::stoull(text);
  } catch (const std::exception&) {
    return 0;
  }
}

uint64_t softLimit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

}  // namespace

ResourceLimits currentResourceLimits() {
  ResourceLimits limits;
  limits.maxOpenFds = softLimit(RLIMIT_NOFILE);
  // The smallest known bound on threads: the system's, the user's (which counts other processes
  // too, so it is only an upper bound here) and the control group's.
  uint64_t maxThreads = 0;
  for (const uint64_t bound : {readNumberFile("/proc/sys/kernel/threads-max"),
                               softLimit(RLIMIT_NPROC), readNumberFile("/sys/fs/cgroup/pids.max")}) {
    if (bound != 0) maxThreads = maxThreads == 0 ? bound : std::min(maxThreads, bound);
  }
  limits.maxThreads = maxThreads;
  return limits;
}
