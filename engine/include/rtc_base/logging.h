#pragma once

#include <sstream>
#include <string>

// Debug logging. A line is written to standard error only when its severity is at or above the
// threshold set by LogMessage::LogToDebug; the message is then built, else its arguments are not
// evaluated. Line format: "[sss:mmm][tid] (file.cc:line): message".
namespace rtc {

enum LoggingSeverity {
  LS_VERBOSE = 0,
  LS_INFO = 1,
  LS_WARNING = 2,
  LS_ERROR = 3,
  LS_NONE = 4,
};

const char* LoggingSeverityToString(LoggingSeverity severity);

class LogMessage {
 public:
  LogMessage(const char* file, int line, LoggingSeverity severity);
  ~LogMessage();
  LogMessage(const LogMessage&) = delete;
  LogMessage& operator=(const LogMessage&) = delete;

  std::ostream& stream() { return stream_; }

  // Any integer is accepted: below 0 everything is written, 4 or more nothing.
  static void LogToDebug(int min_severity);
  static int GetLogToDebug();
  static void LogTimestamps(bool on);
  static void LogThreads(bool on);
  static bool IsEnabled(LoggingSeverity severity);

 private:
  const char* file_;
  int line_;
  std::ostringstream stream_;
};

namespace internal {
struct LogMessageVoidify {
  void operator&(std::ostream&) {}
};
}  // namespace internal

}  // namespace rtc

#define RTC_LOG(sev)                                   \
  !::rtc::LogMessage::IsEnabled(::rtc::sev)            \
      ? (void)0                                        \
      : ::rtc::internal::LogMessageVoidify() &         \
            ::rtc::LogMessage(__FILE__, __LINE__, ::rtc::sev).stream()

#define RTC_LOG_V(severity)                            \
  !::rtc::LogMessage::IsEnabled(severity)              \
      ? (void)0                                        \
      : ::rtc::internal::LogMessageVoidify() &         \
            ::rtc::LogMessage(__FILE__, __LINE__, severity).stream()

#define RTC_LOG_F(sev) RTC_LOG(sev) << __func__ << ": "
