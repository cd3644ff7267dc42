// A viewer floods a data channel of a webrtcbin connection whose signaling
// thread is busy: the messages waiting for that thread stay bounded, and the
// channel closes instead of losing messages silently. Runs inside a private
// network namespace.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "pc/test_peer.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::test {
namespace {

// The channel's bound on received messages waiting for the signaling thread,
// counting this much for each.
constexpr uint64_t kMaxWaitingBytes = 4 * 1024 * 1024;
constexpr uint64_t kWaitingMessageOverhead = 128;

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
    viewer->pc = CreatePeer(*viewer_engine_, viewer);
    server->pc = CreatePeer(*server_engine_, server);
    if (!viewer->pc || !server->pc)
      return nullptr;
    auto channel = viewer->pc->CreateDataChannelOrError("flood", nullptr);
    EXPECT_TRUE(channel.ok());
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
      return channel.ok() &&
             channel.value()->state() == DataChannelInterface::kOpen &&
             server->remote_channel();
    }));
    return channel.ok() ? channel.value() : nullptr;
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

}  // namespace
}  // namespace webrtc::test
