// The transport's socket loop over loopback. Runs inside a private network
// namespace (see run_in_netns.sh), so fixed ports are free.

#include "transport/udp_socket_loop.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr auto kTimeout = std::chrono::seconds(30);

// Shared state that tests wait on: a condition, never a fixed sleep.
template <typename T>
class Watched {
 public:
  template <typename F>
  void Update(F&& change) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      change(value_);
    }
    changed_.notify_all();
  }
  template <typename P>
  bool WaitFor(P&& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kTimeout, [&] { return done(value_); });
  }
  T Get() {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  T value_{};
};

struct Received {
  UdpAddress from;
  int socket_id = 0;
  Bytes data;
};

// A loop on one address whose handler records what arrives and, when asked,
// sends it back.
struct RecordingLoop {
  explicit RecordingLoop(const std::string& ip,
                         int min_port = 0,
                         int max_port = 65535,
                         bool echo = false) {
    loop = UdpSocketLoop::Create(
        {ip}, min_port, max_port,
        [this, echo](const UdpSocketLoop::LocalSocket& socket,
                     const UdpAddress& from, std::span<const uint8_t> data) {
          received.Update([&](std::vector<Received>& all) {
            all.push_back({from, socket.id, Bytes(data.begin(), data.end())});
          });
          if (echo)
            self.load(std::memory_order_acquire)->Send(socket.id, from, data);
        },
        &error);
    self.store(loop.get(), std::memory_order_release);
  }
  UdpAddress address() const { return loop->sockets().at(0).address; }
  // Runs `task` on the loop thread and waits for it.
  void RunOnLoop(std::function<void()> task) {
    Watched<bool> done;
    loop->Post([&] {
      task();
      done.Update([](bool& value) { value = true; });
    });
    ASSERT_TRUE(done.WaitFor([](bool value) { return value; }));
  }

  // Read by a task: it runs after the flush that ended the previous one.
  UdpSocketLoop::Counters Counters() {
    UdpSocketLoop::Counters counters;
    RunOnLoop([&] { counters = loop->counters(); });
    return counters;
  }

  Watched<std::vector<Received>> received;
  std::string error;
  std::atomic<UdpSocketLoop*> self{nullptr};
  std::unique_ptr<UdpSocketLoop> loop;  // last: stops before the rest goes
};

size_t CountOf(Watched<std::vector<Received>>& watched) {
  return watched.Get().size();
}

TEST(UdpSocketLoopTest, RunsPostedTasksInOrderOnItsNamedThread) {
  RecordingLoop receiver("127.0.0.1");
  ASSERT_TRUE(receiver.loop) << receiver.error;
  UdpSocketLoop& loop = *receiver.loop;
  EXPECT_FALSE(loop.IsCurrent());

  Watched<std::vector<int>> order;
  Watched<bool> all_posted;
  std::string thread_name;
  bool current = false;
  // The loop is held until every task is queued.
  loop.Post([&] {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    thread_name = name;
    current = loop.IsCurrent();
    all_posted.WaitFor([](bool value) { return value; });
  });
  for (int i = 0; i < 500; ++i) {
    loop.Post([&order, &loop, i] {
      order.Update([i](std::vector<int>& v) { v.push_back(i); });
      // Posted from the loop itself: runs after everything already queued.
      if (i == 0) {
        loop.Post([&order] {
          order.Update([](std::vector<int>& v) { v.push_back(1000); });
        });
      }
    });
  }
  all_posted.Update([](bool& value) { value = true; });
  ASSERT_TRUE(
      order.WaitFor([](const std::vector<int>& v) { return v.size() == 501; }));
  std::vector<int> expected;
  for (int i = 0; i < 500; ++i)
    expected.push_back(i);
  expected.push_back(1000);
  EXPECT_EQ(order.Get(), expected);
  EXPECT_EQ(thread_name, "transport");
  EXPECT_TRUE(current);
}

TEST(UdpSocketLoopTest, TimersFireInDeadlineOrderAndCancelledOnesNever) {
  RecordingLoop receiver("127.0.0.1");
  ASSERT_TRUE(receiver.loop) << receiver.error;
  UdpSocketLoop& loop = *receiver.loop;
  Watched<std::vector<std::string>> fired;
  auto record = [&fired](std::string name) {
    return [&fired, name] {
      fired.Update([&](std::vector<std::string>& v) { v.push_back(name); });
    };
  };
  // From another thread, then from the loop thread, where one is cancelled.
  loop.PostDelayed(60, record("60ms"));
  loop.PostDelayed(20, record("20ms first"));
  loop.PostDelayed(20, record("20ms second"));
  loop.PostDelayed(-5, record("now"));
  const UdpSocketLoop::TimerId cancelled_elsewhere =
      loop.PostDelayed(30, record("cancelled from a task"));
  receiver.RunOnLoop([&] {
    const auto on_loop = loop.PostDelayed(40, record("cancelled on the loop"));
    loop.PostDelayed(40, record("40ms"));
    loop.Cancel(on_loop);
    loop.Cancel(cancelled_elsewhere);
    loop.Cancel(987654);  // unknown: nothing happens
  });
  // The last one tells that all the others had their chance. It runs once
  // the loop's clock, read when it woke up, has reached its deadline.
  const int64_t posted_ms = rtc::TimeMillis();
  int64_t fired_at_ms = 0;
  loop.PostDelayed(150, [&, last = record("last")] {
    fired_at_ms = loop.batch_time_ms();
    last();
  });
  ASSERT_TRUE(fired.WaitFor(
      [](const auto& v) { return !v.empty() && v.back() == "last"; }));
  EXPECT_EQ(fired.Get(),
            (std::vector<std::string>{"now", "20ms first", "20ms second",
                                      "40ms", "60ms", "last"}));
  EXPECT_GE(fired_at_ms, posted_ms + 150);
  EXPECT_LE(fired_at_ms, rtc::TimeMillis());
}

TEST(UdpSocketLoopTest, DestructionDropsPendingTimers) {
  auto payload = std::make_shared<int>(0);
  {
    RecordingLoop receiver("127.0.0.1");
    ASSERT_TRUE(receiver.loop) << receiver.error;
    UdpSocketLoop& loop = *receiver.loop;
    loop.PostDelayed(3'600'000, [payload] { ++*payload; });
    receiver.RunOnLoop(
        [&] { loop.PostDelayed(3'600'000, [payload] { ++*payload; }); });
    loop.PostDelayed(2'000'000, [payload] { ++*payload; });
    receiver.loop.reset();  // must not wait for the timers
  }
  EXPECT_EQ(*payload, 0);
  EXPECT_EQ(payload.use_count(), 1);  // every capture was destroyed
}

TEST(UdpSocketLoopTest, SendsAndReceivesBetweenTwoLoops) {
  for (const char* ip : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(ip);
    RecordingLoop a(ip);
    if (!a.loop && std::string(ip) == "::1") {
      GTEST_LOG_(INFO) << "no IPv6 loopback here: " << a.error;
      continue;
    }
    ASSERT_TRUE(a.loop) << a.error;
    RecordingLoop b(ip);
    ASSERT_TRUE(b.loop) << b.error;
    EXPECT_NE(a.address().port(), 0);
    EXPECT_EQ(a.address().ip(), ip);

    const Bytes hello = {0x16, 0xfe, 0xfd, 1, 2, 3};
    a.RunOnLoop([&] { a.loop->Send(0, b.address(), hello); });
    ASSERT_TRUE(
        b.received.WaitFor([](const auto& v) { return v.size() == 1; }));
    const Received got = b.received.Get()[0];
    EXPECT_EQ(got.from, a.address());
    EXPECT_EQ(got.socket_id, 0);
    EXPECT_EQ(got.data, hello);

    // The answer goes back from inside the receive handler's loop.
    b.RunOnLoop([&] { b.loop->Send(0, got.from, Bytes{0x80, 0x60}); });
    ASSERT_TRUE(
        a.received.WaitFor([](const auto& v) { return v.size() == 1; }));
    EXPECT_EQ(a.received.Get()[0].from, b.address());
    EXPECT_EQ(a.Counters().datagrams_sent, 1u);
    EXPECT_EQ(a.Counters().datagrams_received, 1u);
  }
}

TEST(UdpSocketLoopTest, DropsDatagramsThatCannotGoAndSendsTheRest) {
  RecordingLoop a("127.0.0.1");
  RecordingLoop b("127.0.0.1");
  ASSERT_TRUE(a.loop && b.loop) << a.error << b.error;
  const UdpAddress wrong_family = *UdpAddress::FromIpAndPort("::1", 9);
  a.RunOnLoop([&] {
    a.loop->Send(0, b.address(), Bytes{1});
    a.loop->Send(0, wrong_family, Bytes{2});  // an IPv6 peer on an IPv4 socket
    a.loop->Send(0, UdpAddress(), Bytes{3});
    a.loop->Send(7, b.address(), Bytes{4});  // no such socket
    a.loop->Send(0, b.address(), Bytes(70'000, 5));
    a.loop->Send(0, b.address(), Bytes{6});
  });
  ASSERT_TRUE(b.received.WaitFor([](const auto& v) { return v.size() == 2; }));
  EXPECT_EQ(b.received.Get()[0].data, Bytes{1});
  EXPECT_EQ(b.received.Get()[1].data, Bytes{6});
  const UdpSocketLoop::Counters counters = a.Counters();
  EXPECT_EQ(counters.datagrams_sent, 2u);
  EXPECT_EQ(counters.send_dropped, 4u);
}

// A datagram written straight into the batch goes out with its own length,
// though its slot held a longer one before; a write of nothing sends nothing.
TEST(UdpSocketLoopTest, WrittenDatagramsGoWithTheirOwnLength) {
  RecordingLoop a("127.0.0.1");
  RecordingLoop b("127.0.0.1");
  ASSERT_TRUE(a.loop && b.loop) << a.error << b.error;
  a.RunOnLoop([&] { a.loop->Send(0, b.address(), Bytes(1500, 7)); });
  ASSERT_TRUE(b.received.WaitFor([](const auto& v) { return v.size() == 1; }));
  a.RunOnLoop([&] {
    a.loop->SendWritten(0, b.address(), [](std::span<uint8_t> room) {
      EXPECT_GE(room.size(), UdpSocketLoop::kWriteRoom);
      room[0] = 1;
      room[1] = 2;
      room[2] = 3;
      return size_t{3};
    });
    a.loop->SendWritten(0, b.address(),
                        [](std::span<uint8_t>) { return size_t{0}; });
    a.loop->Send(0, b.address(), Bytes{4});
  });
  ASSERT_TRUE(b.received.WaitFor([](const auto& v) { return v.size() == 3; }));
  EXPECT_EQ(b.received.Get()[1].data, (Bytes{1, 2, 3}));
  EXPECT_EQ(b.received.Get()[2].data, Bytes{4});
  EXPECT_EQ(a.Counters().datagrams_sent, 3u);
  EXPECT_EQ(a.Counters().send_dropped, 0u);
}

TEST(UdpSocketLoopTest, ABurstGoesOutAndArrivesInBatches) {
  RecordingLoop a("127.0.0.1");
  RecordingLoop b("127.0.0.1");
  ASSERT_TRUE(a.loop && b.loop) << a.error << b.error;
  constexpr int kChunks = 10;
  constexpr int kPerChunk = 100;
  for (int chunk = 0; chunk < kChunks; ++chunk) {
    // The receiver is held while a chunk is sent, so that it finds many
    // datagrams waiting; a chunk is small enough for the smallest socket
    // buffer a kernel gives.
    Watched<bool> held;
    Watched<bool> release;
    b.loop->Post([&] {
      held.Update([](bool& v) { v = true; });
      release.WaitFor([](bool v) { return v; });
    });
    ASSERT_TRUE(held.WaitFor([](bool v) { return v; }));
    a.RunOnLoop([&] {
      for (int i = 0; i < kPerChunk; ++i) {
        const uint16_t index = static_cast<uint16_t>(chunk * kPerChunk + i);
        Bytes datagram(200, 0x80);
        datagram[0] = static_cast<uint8_t>(index >> 8);
        datagram[1] = static_cast<uint8_t>(index);
        a.loop->Send(0, b.address(), datagram);
      }
    });
    release.Update([](bool& v) { v = true; });
    const size_t expected = static_cast<size_t>((chunk + 1) * kPerChunk);
    ASSERT_TRUE(b.received.WaitFor([expected](const auto& v) {
      return v.size() >= expected;
    })) << "chunk "
        << chunk << ": " << CountOf(b.received) << " arrived";
  }
  const auto received = b.received.Get();
  ASSERT_EQ(received.size(), static_cast<size_t>(kChunks * kPerChunk));
  for (size_t i = 0; i < received.size(); ++i) {
    ASSERT_EQ(received[i].data.size(), 200u);
    EXPECT_EQ((received[i].data[0] << 8) | received[i].data[1],
              static_cast<int>(i));
  }
  const UdpSocketLoop::Counters sent = a.Counters();
  EXPECT_EQ(sent.datagrams_sent, 1000u);
  EXPECT_EQ(sent.send_dropped, 0u);
  // 64 + 36 per chunk.
  EXPECT_EQ(sent.send_calls, 2u * kChunks);
  const UdpSocketLoop::Counters got = b.Counters();
  EXPECT_EQ(got.datagrams_received, 1000u);
  EXPECT_LE(got.receive_calls, 1000u / 8) << "datagrams were not batched";
}

TEST(UdpSocketLoopTest, RepliesFromTheReceiveHandlerLeaveOncePerBatch) {
  RecordingLoop a("127.0.0.1");
  RecordingLoop echo("127.0.0.1", 0, 65535, /*echo=*/true);
  ASSERT_TRUE(a.loop && echo.loop) << a.error << echo.error;
  Watched<bool> held;
  Watched<bool> release;
  echo.loop->Post([&] {
    held.Update([](bool& v) { v = true; });
    release.WaitFor([](bool v) { return v; });
  });
  ASSERT_TRUE(held.WaitFor([](bool v) { return v; }));
  a.RunOnLoop([&] {
    for (uint8_t i = 0; i < 100; ++i)
      a.loop->Send(0, echo.address(), Bytes{0x80, i});
  });
  release.Update([](bool& v) { v = true; });
  ASSERT_TRUE(a.received.WaitFor([](const auto& v) { return v.size() == 100; }))
      << CountOf(a.received) << " came back";
  const UdpSocketLoop::Counters counters = echo.Counters();
  EXPECT_EQ(counters.datagrams_sent, 100u);
  // Each receive batch flushes its replies with one call.
  EXPECT_EQ(counters.send_calls, counters.receive_calls);
  EXPECT_LE(counters.receive_calls, 100u / 8);
}

TEST(UdpSocketLoopTest, BindsTheFirstFreePortOfTheRange) {
  RecordingLoop first("127.0.0.1", 41000, 41001);
  ASSERT_TRUE(first.loop) << first.error;
  EXPECT_EQ(first.address().port(), 41000);
  RecordingLoop second("127.0.0.1", 41000, 41001);
  ASSERT_TRUE(second.loop) << second.error;
  EXPECT_EQ(second.address().port(), 41001);
  RecordingLoop third("127.0.0.1", 41000, 41001);
  EXPECT_FALSE(third.loop);
  EXPECT_NE(third.error.find("127.0.0.1"), std::string::npos) << third.error;

  // An address that cannot be bound is skipped; none at all is an error.
  std::string error;
  auto mixed = UdpSocketLoop::Create({"not-an-ip", "127.0.0.1"}, 0, 65535,
                                     nullptr, &error);
  ASSERT_TRUE(mixed);
  ASSERT_EQ(mixed->sockets().size(), 1u);
  EXPECT_EQ(mixed->sockets()[0].id, 0);
  EXPECT_FALSE(UdpSocketLoop::Create({"192.0.2.77"}, 0, 65535, nullptr, &error))
      << "an address of no interface";
  EXPECT_FALSE(UdpSocketLoop::Create({}, 0, 65535, nullptr, &error));
  EXPECT_FALSE(
      UdpSocketLoop::Create({"127.0.0.1"}, 5000, 4000, nullptr, &error));
}

}  // namespace
}  // namespace webrtc::internal
