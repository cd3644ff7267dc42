#include "rtc_base/logging.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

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

// A message is one line, or a first line and indented continuation lines: a line break that
// came in a message (a peer's description, a request body) cannot start a line that passes
// for a log line of its own. A break is "\n" or "\r\n"; trailing ones are dropped. Other
// control characters, a lone "\r" or a terminal's escape sequence among them, are written
// as "\xNN"; a tab stays.
std::string AsLogLines(std::string_view message) {
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr std::string_view kContinuation = "\n    ";
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
    message.remove_suffix(1);
  }
  std::string out;
  out.reserve(message.size() + 1);
  for (size_t i = 0; i < message.size(); ++i) {
    const auto byte = static_cast<unsigned char>(message[i]);
    const bool crlf = byte == '\r' && i + 1 < message.size() && message[i + 1] == '\n';
    if (byte == '\n') {
      out += kContinuation;
    } else if (crlf) {
      out += kContinuation;
      ++i;
    } else if ((byte < 0x20 && byte != '\t') || byte == 0x7f) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    } else {
      out += static_cast<char>(byte);
    }
  }
  out += '\n';
  return out;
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
  const std::string text = AsLogLines(stream_.str());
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
