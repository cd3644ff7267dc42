// A viewer floods a data channel of a webrtcbin connection whose signaling
// thread is busy: the messages waiting for that thread stay bounded, per
// channel and per connection, and a channel closes instead of losing
// messages silently. Runs inside a private network namespace.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "pc/test_peer.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::test {
namespace {

// The channel's bound on received messages waiting for the signaling thread,
// counting this much for each.
constexpr uint64_t kMaxWaitingBytes = 4 * 1024 * 1024;
constexpr uint64_t kWaitingMessageOverhead = 128;
// The same of all the channels of a connection together.
constexpr uint64_t kMaxWaitingBytesPerConnection = 8 * 1024 * 1024;

// Keeps every channel the other side opens.
class ChannelKeepingPeer : public TestPeer {
 public:
  void OnDataChannel(
      rtc::scoped_refptr<DataChannelInterface> channel) override {
    TestPeer::OnDataChannel(channel);
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.push_back(channel);
  }
  std::vector<rtc::scoped_refptr<DataChannelInterface>> channels() {
    std::lock_guard<std::mutex> lock(mutex_);
    return channels_;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    channels_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<rtc::scoped_refptr<DataChannelInterface>> channels_;
};

// Holds a thread in a task until released (at the latest when destroyed, or
// after a minute).
class ThreadHold {
 public:
  explicit ThreadHold(rtc::Thread* thread) {
    thread->PostTask([released = released_.get_future().share()] {
      released.wait_for(std::chrono::minutes(1));
    });
  }
  ~ThreadHold() { Release(); }
  void Release() {
    if (!done_)
      released_.set_value();
    done_ = true;
  }

 private:
  std::promise<void> released_;
  bool done_ = false;
};

class DataChannelBacklogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    field_trial::InitFieldTrialsFromString(
        "WebRTC-Engine-IceLocalAddresses/127.0.0.1/"
        "WebRTC-Engine-SharedTransport/Disabled/");
    viewer_engine_ = std::make_unique<TestEngine>();
    server_engine_ = std::make_unique<TestEngine>();
    ASSERT_TRUE(viewer_engine_->factory && server_engine_->factory);
  }

  // `viewer` offers a data channel, `server` answers; each has an engine of
  // its own, so that one's signaling thread can be held while the other runs.
  rtc::scoped_refptr<DataChannelInterface> Connect(TestPeer* viewer,
                                                   TestPeer* server) {
    std::vector<rtc::scoped_refptr<DataChannelInterface>> channels =
        ConnectWithChannels(viewer, server, 1);
    return channels.empty() ? nullptr : channels.front();
  }

  // The same with `count` channels, all open on both sides.
  std::vector<rtc::scoped_refptr<DataChannelInterface>> ConnectWithChannels(
      TestPeer* viewer,
      TestPeer* server,
      int count) {
    viewer->pc = CreatePeer(*viewer_engine_, viewer);
    server->pc = CreatePeer(*server_engine_, server);
    if (!viewer->pc || !server->pc)
      return {};
    std::vector<rtc::scoped_refptr<DataChannelInterface>> channels;
    for (int i = 0; i < count; ++i) {
      auto channel = viewer->pc->CreateDataChannelOrError(
          count == 1 ? "flood" : "flood-" + std::to_string(i), nullptr);
      EXPECT_TRUE(channel.ok());
      if (!channel.ok())
        return {};
      channels.push_back(channel.value());
    }
    Hand(viewer->pc.get(), server->pc.get(), "offer");
    Hand(server->pc.get(), viewer->pc.get(), "answer");
    EXPECT_TRUE(WaitFor([&] {
      for (auto [from, to] :
           {std::pair{viewer, server}, std::pair{server, viewer}}) {
        for (const TestPeer::Candidate& c : from->TakeCandidates()) {
          std::unique_ptr<IceCandidateInterface> candidate(
              CreateIceCandidate(c.mid, c.index, c.text, nullptr));
          EXPECT_TRUE(candidate && to->pc->AddIceCandidate(candidate.get()));
        }
      }
      int announced = 0;
      for (const std::string& event : server->events())
        announced += event.starts_with("datachannel:");
      return std::all_of(channels.begin(), channels.end(),
                         [](const auto& channel) {
                           return channel->state() ==
                                  DataChannelInterface::kOpen;
                         }) &&
             announced == count && server->remote_channel();
    }));
    return channels;
  }

  std::unique_ptr<TestEngine> viewer_engine_;
  std::unique_ptr<TestEngine> server_engine_;

 private:
  static rtc::scoped_refptr<PeerConnectionInterface> CreatePeer(
      const TestEngine& engine,
      TestPeer* observer) {
    auto result = engine.factory->CreatePeerConnectionOrError(
        PeerConnectionInterface::RTCConfiguration(),
        PeerConnectionDependencies(observer));
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? result.MoveValue() : nullptr;
  }

  // Creates `type` on `from` and sets it on both sides.
  static void Hand(PeerConnectionInterface* from,
                   PeerConnectionInterface* to,
                   const std::string& type) {
    std::unique_ptr<SessionDescriptionInterface> local =
        CreateDescription(from, type == "offer");
    ASSERT_TRUE(local);
    std::string text;
    local->ToString(&text);
    EXPECT_EQ(SetDescription(from, true, std::move(local)), "");
    EXPECT_EQ(
        SetDescription(to, false,
                       std::unique_ptr<SessionDescriptionInterface>(
                           CreateSessionDescription(type, text, nullptr))),
        "");
  }
};

TEST_F(DataChannelBacklogTest,
       MessagesWaitingForABusySignalingThreadAreBounded) {
  constexpr size_t kMessageSize = 64 * 1024;
  constexpr int kMessages = 640;  // 40 MiB
  TestPeer viewer;
  TestPeer server;
  rtc::scoped_refptr<DataChannelInterface> channel = Connect(&viewer, &server);
  ASSERT_TRUE(channel && server.remote_channel());
  DataChannelInterface* received = server.remote_channel()->channel();
  ASSERT_TRUE(channel->Send(DataBuffer("before")));
  ASSERT_TRUE(WaitFor([&] { return received->messages_received() == 1; }));

  ThreadHold hold(server_engine_->signaling.get());
  const DataBuffer message(
      rtc::CopyOnWriteBuffer(std::string(kMessageSize, 'x').data(),
                             kMessageSize),
      true);
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_TRUE(WaitFor([&] { return channel->buffered_amount() < 1 << 20; }));
    ASSERT_TRUE(channel->Send(message)) << "message " << i;
  }
  // Everything left the viewer (the server's webrtcbin reads on while its
  // signaling thread is held).
  ASSERT_TRUE(WaitFor([&] { return channel->buffered_amount() == 0; }));
  hold.Release();

  EXPECT_TRUE(WaitFor([&] {
    return received->state() == DataChannelInterface::kClosed &&
           channel->state() == DataChannelInterface::kClosed;
  })) << "server side: "
      << DataChannelInterface::DataStateString(received->state())
      << ", viewer side: "
      << DataChannelInterface::DataStateString(channel->state());
  // What was delivered waited at once, behind the hold.
  const uint64_t delivered = received->messages_received() - 1;
  EXPECT_GT(delivered, 0u);
  EXPECT_LE(delivered * (kMessageSize + kWaitingMessageOverhead),
            kMaxWaitingBytes);
  server.Detach();
  viewer.pc->Close();
  server.pc->Close();
}

// Channels that each stay within their own bound take together no more than
// the connection's: the one whose message would take more closes.
TEST_F(DataChannelBacklogTest,
       MessagesWaitingOnAllChannelsOfAConnectionAreBounded) {
  constexpr int kChannels = 3;
  constexpr size_t kMessageSize = 64 * 1024;
  constexpr int kMessagesPerChannel = 56;  // 3.5 MiB each, 10.5 MiB together
  static_assert(kMessagesPerChannel * kMessageSize < kMaxWaitingBytes);
  static_assert(kChannels * kMessagesPerChannel * kMessageSize >
                kMaxWaitingBytesPerConnection);
  TestPeer viewer;
  ChannelKeepingPeer server;
  std::vector<rtc::scoped_refptr<DataChannelInterface>> channels =
      ConnectWithChannels(&viewer, &server, kChannels);
  ASSERT_EQ(channels.size(), static_cast<size_t>(kChannels));
  const std::vector<rtc::scoped_refptr<DataChannelInterface>> received =
      server.channels();
  ASSERT_EQ(received.size(), static_cast<size_t>(kChannels));

  ThreadHold hold(server_engine_->signaling.get());
  const DataBuffer message(
      rtc::CopyOnWriteBuffer(std::string(kMessageSize, 'x').data(),
                             kMessageSize),
      true);
  for (int i = 0; i < kMessagesPerChannel; ++i) {
    for (const auto& channel : channels) {
      ASSERT_TRUE(
          WaitFor([&] { return channel->buffered_amount() < 1 << 20; }));
      ASSERT_TRUE(channel->Send(message)) << "message " << i;
    }
  }
  ASSERT_TRUE(WaitFor([&] {
    return std::all_of(channels.begin(), channels.end(),
                       [](const auto& c) { return c->buffered_amount() == 0; });
  }));
  hold.Release();

  EXPECT_TRUE(WaitFor([&] {
    return std::any_of(received.begin(), received.end(), [](const auto& c) {
      return c->state() == DataChannelInterface::kClosed;
    });
  }));
  uint64_t delivered = 0;
  for (const auto& channel : received)
    delivered += channel->messages_received();
  EXPECT_GT(delivered, 0u);
  EXPECT_LE(delivered * (kMessageSize + kWaitingMessageOverhead),
            kMaxWaitingBytesPerConnection);
  server.Release();
  server.Detach();
  viewer.pc->Close();
  server.pc->Close();
}

}  // namespace
}  // namespace webrtc::test
