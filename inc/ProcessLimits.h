#pragma once

#include <cstdint>

// Start-up settings of the process that keep it alive under load, and the check that refuses new
// work before the process runs out of file descriptors or threads (the media library ends the
// process when it cannot make a pipe or a thread).

// Raises the soft limit of open files to the hard one. Returns the soft limit now in force.
uint64_t raiseOpenFileLimit();

// Bounds the number of malloc arenas: each new encoder or capture thread would otherwise get an
// arena of its own (up to eight per core) that glibc never gives back. MALLOC_ARENA_MAX in the
// environment takes precedence.
void limitMallocArenas();

// What a new peer connection would need room for, and what the process has.
struct ResourceUsage {
  uint64_t openFds = 0;
  uint64_t threads = 0;
};
struct ResourceLimits {
  uint64_t maxOpenFds = 0;  // 0: unknown, not checked
  uint64_t maxThreads = 0;  // 0: unknown, not checked
};

// A peer connection holds about 10 descriptors and 7 threads; the reserve leaves room for the
// sources, the HTTP connections and the peers being made at the same time.
constexpr uint64_t kPeerFdReserve = 64;
constexpr uint64_t kPeerThreadReserve = 64;

bool hasRoomForPeer(const ResourceUsage& usage, const ResourceLimits& limits);

// This process's figures and limits, read at the moment of the call.
ResourceUsage currentResourceUsage();
ResourceLimits currentResourceLimits();
