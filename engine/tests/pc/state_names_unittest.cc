// The state names users see in logs and listings, in the library's numbering.
#include <gtest/gtest.h>

#include "api/data_channel_interface.h"
#include "api/peer_connection_interface.h"

namespace webrtc {
namespace {

using PC = PeerConnectionInterface;

TEST(StateNamesTest, SignalingIceGatheringAndChannelStates) {
  const char* signaling[] = {"stable",
                             "have-local-offer",
                             "have-local-pranswer",
                             "have-remote-offer",
                             "have-remote-pranswer",
                             "closed"};
  // The bound is the enum's last value, so the array must hold one name for each value from zero
  // up to it, in order.
  for (int i = 0; i <= PC::kClosed; ++i) {
    EXPECT_EQ(PC::AsString(static_cast<PC::SignalingState>(i)), signaling[i]);
  }
  // The trailing empty name is what AsString is expected to return for kIceConnectionMax, the
  // loop's final value.
  const char* ice[] = {"new",    "checking",     "connected", "completed",
                       "failed", "disconnected", "closed",    ""};
  for (int i = 0; i <= PC::kIceConnectionMax; ++i) {
    EXPECT_EQ(PC::AsString(static_cast<PC::IceConnectionState>(i)), ice[i]);
  }
  const char* gathering[] = {"new", "gathering", "complete"};
  for (int i = 0; i <= PC::kIceGatheringComplete; ++i) {
    EXPECT_EQ(PC::AsString(static_cast<PC::IceGatheringState>(i)),
              gathering[i]);
  }
  // Only the connected state is checked for the connection state.
  EXPECT_EQ(PC::AsString(PC::PeerConnectionState::kConnected), "connected");
  const char* channel[] = {"connecting", "open", "closing", "closed"};
  for (int i = 0; i <= DataChannelInterface::kClosed; ++i) {
    // DataStateString yields a C string, so EXPECT_STREQ compares the text rather than pointers.
    EXPECT_STREQ(DataChannelInterface::DataStateString(
                     static_cast<DataChannelInterface::DataState>(i)),
                 channel[i]);
  }
}

}  // namespace
}  // namespace webrtc
