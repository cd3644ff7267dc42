#include "ProcessLimits.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

TEST(ProcessLimitsTest, RoomForAPeerLeavesTheReserve) {
  struct Case {
    ResourceUsage usage;
    ResourceLimits limits;
    bool room;
  } const cases[] = {
      {{10, 10}, {0, 0}, true},                                // limits unknown
      {{10, 10}, {1024, 1000}, true},                          // plenty
      {{1024 - kPeerFdReserve, 10}, {1024, 1000}, false},      // descriptors at the reserve
      {{1023 - kPeerFdReserve, 10}, {1024, 1000}, true},       // one above it
      {{2000, 10}, {1024, 1000}, false},                       // already over
      {{10, 1000 - kPeerThreadReserve}, {1024, 1000}, false},  // threads at the reserve
      {{10, 20}, {1024, 30}, false},                           // a limit below the reserve
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hasRoomForPeer(c.usage, c.limits), c.room)
        << c.usage.openFds << " fds of " << c.limits.maxOpenFds << ", " << c.usage.threads
        << " threads of " << c.limits.maxThreads;
  }
}

TEST(ProcessLimitsTest, OpenFileLimitIsRaisedToTheHardOneAndReadBack) {
  rlimit original{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
  if (original.rlim_max < 256) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = original;
  lowered.rlim_cur = 128;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_EQ(raiseOpenFileLimit(), original.rlim_max);
  if (original.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(currentResourceLimits().maxOpenFds, original.rlim_max);
  }
  const ResourceUsage usage = currentResourceUsage();
  EXPECT_GE(usage.openFds, 3u);
  EXPECT_GE(usage.threads, 1u);
  setrlimit(RLIMIT_NOFILE, &original);
}
