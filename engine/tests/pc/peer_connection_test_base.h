#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "pc/test_peer.h"
#include "rtc_base/thread.h"

namespace webrtc::test {

// A factory on signaling and worker threads of its own, made for each test;
// tests that need field trials set them before calling SetUp().
class PeerConnectionTestBase : public ::testing::Test {
 protected:
  void SetUp() override {
    signaling_ = rtc::Thread::Create();
    signaling_->SetName("signaling", nullptr);
    signaling_->Start();
    worker_ = rtc::Thread::Create();
    worker_->SetName("worker", nullptr);
    worker_->Start();
    factory_ = CreateTestFactory(signaling_.get(), worker_.get());
    ASSERT_TRUE(factory_);
  }
  void TearDown() override {
    factory_ = nullptr;
    worker_.reset();
    signaling_.reset();
  }

  rtc::scoped_refptr<PeerConnectionInterface> CreatePeer(TestPeer* observer) {
    auto result = factory_->CreatePeerConnectionOrError(
        PeerConnectionInterface::RTCConfiguration(),
        PeerConnectionDependencies(observer));
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? result.MoveValue() : nullptr;
  }

  std::unique_ptr<rtc::Thread> signaling_;
  std::unique_ptr<rtc::Thread> worker_;
  rtc::scoped_refptr<PeerConnectionFactoryInterface> factory_;
};

}  // namespace webrtc::test
