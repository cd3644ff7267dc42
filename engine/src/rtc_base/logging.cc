#include "rtc_base/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "rtc_base/time_utils.h"

namespace rtc {
namespace {

std::atomic<int> g_min_severity{LS_INFO};
std::atomic<bool> g_timestamps{false};
std::atomic<bool> g_threads{false};

// Milliseconds are counted from the first line the process writes.
int64_t LogStartTimeMs() {
  static const int64_t start = TimeMillis();
  return start;
}

const char* FilenameFromPath(const char* file) {
  const char* name = file;
  for (const char* p = file; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

const char* LoggingSeverityToString(LoggingSeverity severity) {
  switch (severity) {
    case LS_VERBOSE:
      return "verbose";
    case LS_INFO:
      return "info";
    case LS_WARNING:
      return "warning";
    case LS_ERROR:
      return "error";
    case LS_NONE:
      return "none";
  }
  return "unknown";
}

LogMessage::LogMessage(const char* file, int line, LoggingSeverity /*severity*/)
    : file_(file), line_(line) {
  if (g_timestamps.load()) {
    const int64_t elapsed = TimeMillis() - LogStartTimeMs();
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "[%03lld:%03lld]", static_cast<long long>(elapsed / 1000),
                  static_cast<long long>(elapsed % 1000));
    stream_ << stamp;
  }
  if (g_threads.load()) {
    stream_ << "[" << static_cast<long>(syscall(SYS_gettid)) << "] ";
  }
  stream_ << "(" << FilenameFromPath(file_) << ":" << line_ << "): ";
}

LogMessage::~LogMessage() {
  stream_ << '\n';
  const std::string text = stream_.str();
  const std::lock_guard<std::mutex> lock(OutputMutex());
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void LogMessage::LogToDebug(int min_severity) {
  LogStartTimeMs();
  g_min_severity.store(min_severity);
}

int LogMessage::GetLogToDebug() { return g_min_severity.load(); }

void LogMessage::LogTimestamps(bool on) { g_timestamps.store(on); }

void LogMessage::LogThreads(bool on) { g_threads.store(on); }

bool LogMessage::IsEnabled(LoggingSeverity severity) {
  return static_cast<int>(severity) >= g_min_severity.load(std::memory_order_relaxed);
}

}  // namespace rtc
