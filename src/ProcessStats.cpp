#include "ProcessStats.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

bool parseProcStat(std::string_view stat, long clockTicksPerSecond, long pageSize,
                   ProcessStats& stats) {
  // The command name in parentheses may hold blanks: fields are counted after its last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos || clockTicksPerSecond <= 0) return false;
  std::istringstream fields{std::string(stat.substr(close + 1))};
  const std::vector<std::string> f{std::istream_iterator<std::string>(fields),
                                   std::istream_iterator<std::string>()};
  // f[0] is field 3 (state): utime 14, stime 15, num_threads 20, vsize 23, rss 24.
  constexpr size_t kUtime = 11, kStime = 12, kThreads = 17, kVsize = 20, kRss = 21;
  if (f.size() <= kRss) return false;
  // Parsed into a copy so that a malformed text leaves the caller's figures as they were.
  ProcessStats parsed = stats;
  try {
    parsed.cpuSeconds = static_cast<double>(std::stoull(f[kUtime]) + std::stoull(f[kStime])) /
                        static_cast<double>(clockTicksPerSecond);
    parsed.threads = static_cast<double>(std::stoll(f[kThreads]));
    parsed.virtualMemoryBytes = static_cast<double>(std::stoull(f[kVsize]));
    parsed.residentMemoryBytes =
        static_cast<double>(std::stoll(f[kRss])) * static_cast<double>(pageSize);
  } catch (const std::exception&) {
    return false;
  }
  stats = parsed;
  return true;
}

ProcessStats readProcessStats() {
  ProcessStats stats;
  std::ifstream statFile("/proc/self/stat");
  const std::string stat{std::istreambuf_iterator<char>(statFile), std::istreambuf_iterator<char>()};
  parseProcStat(stat, sysconf(_SC_CLK_TCK), sysconf(_SC_PAGESIZE), stats);

  std::error_code error;
  double fds = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++fds;
  }
  stats.openFds = fds;
  return stats;
}
