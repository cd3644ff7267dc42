/*
 * Takes snapshots of process usage: heap figures from glibc's mallinfo2, resident size and open
 * descriptors from /proc/self, and threads counted by the name in each task's comm file.
 * SettledProcessUsage polls these snapshots every 50 ms until threads, descriptors and heap
 * (within 256 kB) hold still for the quiet period, or until the limit runs out.
 * SlicesComeFromMalloc tells whether GLib slice allocations go through malloc.
 */
#include "test_support/process_usage.h"

#include <glib.h>
#include <malloc.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

namespace webrtc::test {
namespace {

long ResidentKilobytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The value is in kB; stol skips the spaces and stops at " kB". An unreadable file or a
    // missing line gives 0.
    if (line.starts_with("VmRSS:"))
      return std::stol(line.substr(6));
  }
  return 0;
}

// Heap in use moves by a few kilobytes while nothing happens (timers, logs).
bool HeldStill(const ProcessUsage& a, const ProcessUsage& b) {
  constexpr size_t kHeapJitter = 256 << 10;
  const size_t heap_change = a.heap_in_use > b.heap_in_use
                                 ? a.heap_in_use - b.heap_in_use
                                 : b.heap_in_use - a.heap_in_use;
  // Only thread totals are compared, so one thread ending while another starts counts as still.
  return a.threads() == b.threads() && a.descriptors == b.descriptors &&
         heap_change < kHeapJitter;
}

}  // namespace

int ProcessUsage::threads() const {
  int count = 0;
  for (const auto& [name, number] : threads_by_name)
    count += number;
  return count;
}

std::string ProcessUsage::ToString() const {
  std::ostringstream text;
  text << "heap in use " << (heap_in_use >> 10) << " kB of "
       << (heap_held >> 10) << " kB held, resident " << resident_kb << " kB, "
       << descriptors << " descriptors, " << threads() << " threads (";
  const char* separator = "";
  for (const auto& [name, number] : threads_by_name) {
    text << separator << name << " " << number;
    separator = ", ";
  }
  text << ")";
  return text.str();
}

ProcessUsage MeasureProcess() {
  ProcessUsage usage;
  // Sums every arena; blocks above the mapping threshold are counted apart.
  const struct mallinfo2 heap = mallinfo2();
  // uordblks is in use inside the arenas and hblkhd is in mmapped blocks; arena is the total the
  // arenas hold.
  usage.heap_in_use = heap.uordblks + heap.hblkhd;
  usage.heap_held = heap.arena + heap.hblkhd;
  usage.resident_kb = ResidentKilobytes();
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++usage.descriptors;
  }
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    // A thread that ended while the folder was read has no name left.
    if (std::getline(comm, name))
      ++usage.threads_by_name[name];
  }
  return usage;
}

ProcessUsage SettledProcessUsage(std::chrono::milliseconds quiet,
                                 std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  ProcessUsage last = MeasureProcess();
  auto since = start;
  while (std::chrono::steady_clock::now() - start < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ProcessUsage now = MeasureProcess();
    const auto time = std::chrono::steady_clock::now();
    // Any change restarts the quiet window, so with a quiet period of 500 ms about ten unchanged
    // polls must follow one another.
    if (!HeldStill(now, last))
      since = time;
    else if (time - since >= quiet)
      return now;
    last = std::move(now);
  }
  // When the limit runs out, the latest snapshot is returned even if it never settled.
  return last;
}

bool SlicesComeFromMalloc() {
  // glib_check_version returns null when the running GLib is at least 2.76, from which slices are
  // plain malloc blocks; older versions need G_SLICE=always-malloc.
  if (glib_check_version(2, 76, 0) == nullptr)
    return true;
  const char* slice = std::getenv("G_SLICE");
  return slice && std::string_view(slice).find("always-malloc") !=
                      std::string_view::npos;
}

}  // namespace webrtc::test
