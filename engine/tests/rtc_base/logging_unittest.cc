/*
 * Checks the debug log that goes to stderr: the prefix of each line, the severity threshold set
 * with LogMessage::LogToDebug, and how message bytes are escaped or indented so they stay inside
 * their own line. Each test captures stderr around a single RTC_LOG statement and compares what
 * was written. The fixture puts the global log settings back afterwards.
 */
#include "rtc_base/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace rtc {
namespace {

class LoggingTest : public ::testing::Test {
 protected:
  // The threshold and the timestamp and thread flags are process-wide, so any test that changes
  // them would otherwise pass its settings on to every later test.
  void TearDown() override {
    LogMessage::LogToDebug(LS_INFO);
    LogMessage::LogTimestamps(false);
    LogMessage::LogThreads(false);
  }
};

TEST_F(LoggingTest, LineCarriesTimestampThreadFileAndLine) {
  LogMessage::LogToDebug(LS_VERBOSE);
  LogMessage::LogTimestamps(true);
  LogMessage::LogThreads(true);
  ::testing::internal::CaptureStderr();
  RTC_LOG(LS_INFO) << "hello " << 42;
  const std::string line = ::testing::internal::GetCapturedStderr();
  // At least three digits, a colon and three digits for the timestamp, then the thread id in
  // brackets. The pattern ends at exactly one newline, so output that adds a second line fails the
  // match.
  EXPECT_TRUE(std::regex_match(
      line, std::regex(R"(\[\d{3,}:\d{3}\]\[\d+\] \(logging_unittest\.cc:\d+\): hello 42\n)")))
      << line;
}

TEST_F(LoggingTest, ThresholdSuppressesLowerSeveritiesWithoutEvaluatingArguments) {
  struct Case {
    int threshold;
    LoggingSeverity severity;
    bool written;
  };
  // Thresholds such as -3 and 7 lie outside the named severities. GetLogToDebug must return them
  // unchanged, and they still decide whether a message is written.
  const Case cases[] = {
      {LS_WARNING, LS_INFO, false}, {LS_WARNING, LS_WARNING, true}, {LS_NONE, LS_ERROR, false},
      {-3, LS_VERBOSE, true},       {7, LS_ERROR, false},
  };
  for (const Case& c : cases) {
    LogMessage::LogToDebug(c.threshold);
    EXPECT_EQ(LogMessage::GetLogToDebug(), c.threshold);
    int evaluated = 0;
    ::testing::internal::CaptureStderr();
    // The pre-increment counts whether the stream operands were evaluated at all. A suppressed
    // message must leave the count at zero.
    RTC_LOG_V(c.severity) << ++evaluated;
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!out.empty(), c.written) << c.threshold << " " << c.severity;
    EXPECT_EQ(evaluated, c.written ? 1 : 0);
  }
}

// Bytes that came from outside (a description, a request body) cannot forge a line of their own
// or drive a terminal: breaks continue the message on indented lines, control bytes are escaped.
TEST_F(LoggingTest, MessageBytesNeverStartALineOfTheirOwn) {
  struct Case {
    std::string message;
    std::string written;
  };
  const Case cases[] = {
      {"plain text", "(logging_unittest.cc:N): plain text\n"},
      {"a\n(PeerConnectionManager.cpp:1): forged",
       "(logging_unittest.cc:N): a\n    (PeerConnectionManager.cpp:N): forged\n"},
      {"v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\n",
       "(logging_unittest.cc:N): v=0\n    o=- 1 2 IN IP4 0.0.0.0\n"},
      {"over\rwrite", "(logging_unittest.cc:N): over\\x0dwrite\n"},
      {"\x1b[2Jcolour\tand tab", "(logging_unittest.cc:N): \\x1b[2Jcolour\tand tab\n"},
      {std::string("nul\0byte", 8), "(logging_unittest.cc:N): nul\\x00byte\n"},
      {"caf\xc3\xa9", "(logging_unittest.cc:N): caf\xc3\xa9\n"},
  };
  for (const Case& c : cases) {
    ::testing::internal::CaptureStderr();
    RTC_LOG(LS_INFO) << c.message;
    // Line numbers become N, so the expectations do not depend on where the statement sits in this
    // file. This also rewrites the forged line number inside the second message.
    const std::string written = std::regex_replace(::testing::internal::GetCapturedStderr(),
                                                   std::regex(R"(:\d+\))"), ":N)");
    EXPECT_EQ(written, c.written);
  }
}

}  // namespace
}  // namespace rtc
