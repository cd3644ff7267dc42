#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

// gtest before Xlib, whose macros (None, Bool) clash with its names.
#include "gtest/gtest.h"
#include "test_support/virtual_x_display.h"
#include "capture/x11/shared_x_display.h"

namespace webrtc {
namespace {

using Clock = std::chrono::steady_clock;

// Moves the calling thread into a network namespace of its own with loopback
// up; threads it starts later inherit it. False without the privilege.
bool IsolateThisThreadsNetwork() {
  if (unshare(CLONE_NEWNET) != 0)
    return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  ifreq request{};
  std::snprintf(request.ifr_name, sizeof(request.ifr_name), "lo");
  const bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0 &&
                  (request.ifr_flags |= IFF_UP,
                   ioctl(fd, SIOCSIFFLAGS, &request) == 0);
  if (fd >= 0)
    close(fd);
  return up;
}

// An "X server" on loopback TCP that takes connections into its queue and
// never answers the set-up. Returns the listening socket and the display name
// that reaches it.
int ListenAsSilentServer(std::string* display_name) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(6000 + 42);  // display 42: the namespace is ours
  if (fd < 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 16) != 0) {
    if (fd >= 0)
      close(fd);
    return -1;
  }
  *display_name = "127.0.0.1:42";
  return fd;
}

// A request that makes a screen source must never hang on an X server that
// does not answer: the open gives up within its limit, and while such opens
// still hang, new ones fail at once instead of piling up threads. Once the
// server is gone, opening works again.
TEST(XDisplayOpenTest, SilentServerCostsABoundedWaitAndOpeningRecovers) {
  bool isolated = false;
  std::thread caller([&] {
    isolated = IsolateThisThreadsNetwork();
    if (!isolated)
      return;
    std::string name;
    const int server = ListenAsSilentServer(&name);
    ASSERT_GE(server, 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
      const auto start = Clock::now();
      EXPECT_EQ(SharedXDisplay::Create(name, TimeDelta::Millis(200)), nullptr)
          << attempt;
      // 200 ms asked for; the rest is room for a busy machine.
      EXPECT_LT(Clock::now() - start, std::chrono::seconds(10)) << attempt;
    }
    // The queued connections are reset: the stuck opens end.
    close(server);
  });
  caller.join();
  if (!isolated)
    GTEST_SKIP() << "needs a private network namespace (run as root)";

  auto display = test::VirtualXDisplay::Start(320, 240, false);
  if (!display)
    GTEST_SKIP() << "Xvfb is needed for the recovery half";
  rtc::scoped_refptr<SharedXDisplay> opened;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (!opened && Clock::now() < deadline) {
    opened = SharedXDisplay::Create(display->name());
    if (!opened)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(opened) << "opening never recovered from the silent server";
}

}  // namespace
}  // namespace webrtc
