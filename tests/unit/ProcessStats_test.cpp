#include "ProcessStats.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Fields 3..24 of /proc/<pid>/stat after the command name: utime 250, stime 150 ticks,
// 7 threads, vsize 123456789 bytes, rss 1000 pages.
constexpr const char kFields[] =
    " S 1 2 3 4 5 6 7 8 9 10 250 150 0 0 20 0 7 0 99 123456789 1000 18446744073709551615";

TEST(ProcessStats, ParsesStatLine) {
  ProcessStats stats;
  ASSERT_TRUE(parseProcStat(std::string("42 (streamer)") + kFields, 100, 4096, stats));
  EXPECT_DOUBLE_EQ(stats.cpuSeconds, 4.0);
  EXPECT_DOUBLE_EQ(stats.threads, 7);
  EXPECT_DOUBLE_EQ(stats.virtualMemoryBytes, 123456789);
  EXPECT_DOUBLE_EQ(stats.residentMemoryBytes, 1000.0 * 4096);
}

TEST(ProcessStats, CommandNameMayHoldBlanksAndParentheses) {
  ProcessStats stats;
  ASSERT_TRUE(parseProcStat(std::string("42 (a) b (c d))") + kFields, 100, 4096, stats));
  EXPECT_DOUBLE_EQ(stats.threads, 7);
}

TEST(ProcessStats, RefusesMalformedTextAndLeavesStatsUntouched) {
  const std::string good = std::string("42 (streamer)") + kFields;
  std::string badThreads = good;
  badThreads.replace(badThreads.find(" 7 0 99"), 3, " x ");
  for (const std::string& text : {std::string(""), std::string("42 streamer S 1 2"),
                                  std::string("42 (streamer) S 1 2 3"), badThreads}) {
    ProcessStats stats;
    EXPECT_FALSE(parseProcStat(text, 100, 4096, stats)) << text;
    EXPECT_EQ(stats.cpuSeconds, 0) << text;
    EXPECT_EQ(stats.threads, 0) << text;
  }
  ProcessStats stats;
  EXPECT_FALSE(parseProcStat(good, 0, 4096, stats));
}

TEST(ProcessStats, ReadsThisProcess) {
  const ProcessStats stats = readProcessStats();
  EXPECT_GE(stats.threads, 1);
  EXPECT_GE(stats.openFds, 3);
  EXPECT_GT(stats.virtualMemoryBytes, 0);
  EXPECT_GT(stats.residentMemoryBytes, 0);
}

}  // namespace
