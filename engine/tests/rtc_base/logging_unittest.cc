#include "rtc_base/logging.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace rtc {
namespace {

class LoggingTest : public ::testing::Test {
 protected:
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
  const Case cases[] = {
      {LS_WARNING, LS_INFO, false}, {LS_WARNING, LS_WARNING, true}, {LS_NONE, LS_ERROR, false},
      {-3, LS_VERBOSE, true},       {7, LS_ERROR, false},
  };
  for (const Case& c : cases) {
    LogMessage::LogToDebug(c.threshold);
    EXPECT_EQ(LogMessage::GetLogToDebug(), c.threshold);
    int evaluated = 0;
    ::testing::internal::CaptureStderr();
    RTC_LOG_V(c.severity) << ++evaluated;
    const std::string out = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(!out.empty(), c.written) << c.threshold << " " << c.severity;
    EXPECT_EQ(evaluated, c.written ? 1 : 0);
  }
}

}  // namespace
}  // namespace rtc
