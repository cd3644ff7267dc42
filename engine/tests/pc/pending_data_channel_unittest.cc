/*
 * Tests the channel handed out before a real data channel exists: until bound it reports
 * connecting, its own label and init options, and refuses to send; binding hands its observer to
 * the bound channel and answers state, id and sends from it; binding null or detaching closes it
 * for good. Each test builds a fresh pending channel on its own signaling thread in SetUp, and
 * binding runs on that thread through a blocking call.
 */
#include "pc/pending_data_channel.h"

#include <gtest/gtest.h>

#include "pc/test_peer.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {
namespace {

// A channel of a path, as far as the pending channel sees it.
class FakeChannel : public DataChannelInterface {
 public:
  void RegisterObserver(DataChannelObserver* observer) override {
    observer_ = observer;
  }
  void UnregisterObserver() override { observer_ = nullptr; }
  std::string label() const override { return "fake"; }
  bool reliable() const override { return true; }
  // The fixed id 7 lets a test see that id() of the pending channel is answered by the bound
  // channel.
  int id() const override { return 7; }
  DataState state() const override { return state_; }
  uint32_t messages_sent() const override { return sent_; }
  uint64_t bytes_sent() const override { return 0; }
  uint32_t messages_received() const override { return 0; }
  uint64_t bytes_received() const override { return 0; }
  uint64_t buffered_amount() const override { return 0; }
  void Close() override { state_ = kClosed; }
  // Every call is counted, even on a channel that is not open, but success is reported only while
  // open, so a bound fake must be set open for Send to return true.
  bool Send(const DataBuffer&) override {
    ++sent_;
    return state_ == kOpen;
  }

  DataChannelObserver* observer_ = nullptr;
  DataState state_ = kConnecting;
  uint32_t sent_ = 0;
};

class PendingDataChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signaling_ = rtc::Thread::Create();
    signaling_->Start();
    DataChannelInit init;
    // Unordered with maxRetransmits 0 makes the unbound pending channel report ordered() and
    // reliable() as false, while the fake always reports reliable.
    init.ordered = false;
    init.maxRetransmits = 0;
    pending_ = rtc::scoped_refptr<PendingDataChannel>(
        new rtc::RefCountedObject<PendingDataChannel>("chat", init,
                                                      signaling_.get()));
  }
  void Bind(rtc::scoped_refptr<DataChannelInterface> channel) {
    // The pending channel was given this thread, so binding is done there; BlockingCall returns
    // only after Bind has run, so the fake's fields can be read right after.
    signaling_->BlockingCall([&] { pending_->Bind(channel); });
  }

  std::unique_ptr<rtc::Thread> signaling_;
  rtc::scoped_refptr<PendingDataChannel> pending_;
};

TEST_F(PendingDataChannelTest, BeforeBindingItConnectsAndCannotSend) {
  test::RecordingChannelObserver observer(pending_);
  EXPECT_EQ(pending_->state(), DataChannelInterface::kConnecting);
  EXPECT_EQ(pending_->label(), "chat");
  EXPECT_FALSE(pending_->ordered());
  EXPECT_FALSE(pending_->reliable());
  EXPECT_FALSE(pending_->Send(DataBuffer("early")));
  EXPECT_TRUE(observer.states().empty());
}

TEST_F(PendingDataChannelTest, BindingMovesTheObserverAndReportsAnOpenChannel) {
  test::RecordingChannelObserver observer(pending_);
  rtc::scoped_refptr<FakeChannel> fake(new rtc::RefCountedObject<FakeChannel>());
  // Open before binding, so the single "open" the observer records must come from binding itself.
  fake->state_ = DataChannelInterface::kOpen;
  Bind(fake);
  EXPECT_EQ(fake->observer_, &observer);
  EXPECT_EQ(observer.states(), std::vector<std::string>{"open"});
  EXPECT_EQ(pending_->id(), 7);
  EXPECT_TRUE(pending_->Send(DataBuffer("hello")));
  EXPECT_EQ(pending_->messages_sent(), 1u);
  pending_->Close();
  EXPECT_EQ(pending_->state(), DataChannelInterface::kClosed);
}

TEST_F(PendingDataChannelTest, NoChannelOrAClosedConnectionCloseIt) {
  for (bool detach : {false, true}) {
    // Calling SetUp again replaces the thread and the pending channel, so each pass starts from a
    // channel that was never bound or detached.
    SetUp();
    test::RecordingChannelObserver observer(pending_);
    signaling_->BlockingCall([&] {
      if (detach)
        pending_->Detach();
      else
        pending_->Bind(nullptr);
    });
    EXPECT_EQ(pending_->state(), DataChannelInterface::kClosed) << detach;
    EXPECT_EQ(observer.states(), std::vector<std::string>{"closed"}) << detach;
    // A later channel is not taken.
    rtc::scoped_refptr<FakeChannel> fake(
        new rtc::RefCountedObject<FakeChannel>());
    Bind(fake);
    // A null observer shows the closed pending channel did not register itself on the later
    // channel.
    EXPECT_EQ(fake->observer_, nullptr);
    EXPECT_EQ(pending_->state(), DataChannelInterface::kClosed);
  }
}

}  // namespace
}  // namespace webrtc::internal
