#pragma once

#include <cstdint>
#include <string_view>

// Figures of this process read from /proc at the moment of the call.
struct ProcessStats {
  double openFds = 0;
  double threads = 0;
  double virtualMemoryBytes = 0;
  double residentMemoryBytes = 0;
  double cpuSeconds = 0;
};

ProcessStats readProcessStats();

// Parses the text of /proc/<pid>/stat; false when it is not in that form.
bool parseProcStat(std::string_view stat, long clockTicksPerSecond, long pageSize,
                   ProcessStats& stats);
