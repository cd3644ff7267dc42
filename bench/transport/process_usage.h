#pragma once

#include <malloc.h>
#include <sys/resource.h>

// What this process used, for the benchmarks that run server and peers in
// one process.
namespace bench {

// User and system CPU since the process started.
inline double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) /
             1e6;
}

// Heap in use (small blocks of the allocator's arenas).
inline long HeapBytes() {
  return static_cast<long>(mallinfo2().uordblks);
}

}  // namespace bench
