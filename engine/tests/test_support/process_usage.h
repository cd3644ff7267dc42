#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

namespace webrtc::test {

// What this process holds, for the tests that check that repeated work gives
// everything back.
//
// The resident size is no measure of that: the allocator keeps freed pages
// (fragmented arenas, one per thread up to its bound) and the C library keeps
// the stacks of ended threads for reuse, so it follows how many threads ran at
// once, which on a busy machine with few cores is more than on an idle one.
// The heap in use counts only blocks the program has not freed.
struct ProcessUsage {
  // Bytes of allocated blocks not yet freed (small and mapped ones).
  size_t heap_in_use = 0;
  // Bytes the allocator has taken from the system, in use or free.
  size_t heap_held = 0;
  long resident_kb = 0;
  int descriptors = 0;
  // Threads by name: GLib's pools name theirs, so a count that grows can be
  // told apart from a thread of ours left behind.
  std::map<std::string, int> threads_by_name;

  int threads() const;
  std::string ToString() const;
};

ProcessUsage MeasureProcess();

// The figures once threads, descriptors and heap in use have held still for
// `quiet`, or after `limit`: a closed connection's pipeline ends its
// streaming threads and frees its memory after the close returns, later on a
// busy machine.
ProcessUsage SettledProcessUsage(
    std::chrono::milliseconds quiet = std::chrono::seconds(1),
    std::chrono::milliseconds limit = std::chrono::seconds(30));

// Whether GLib hands out its small blocks straight from malloc (G_SLICE=
// always-malloc, and always from GLib 2.76 on). Otherwise its slice allocator
// keeps freed blocks in caches of its own, per thread and per size, which the
// heap counts as in use.
bool SlicesComeFromMalloc();

}  // namespace webrtc::test
