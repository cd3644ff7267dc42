// A per-viewer pipeline session against a scripted hostile peer over
// loopback, inside a private network namespace: the peer reports under a new
// sender SSRC in every packet, and the session keeps none of them beyond a
// handful.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <memory>
#include <string>

#include "transport/pipeline_peer.h"

namespace webrtc::test {
namespace {

using internal::RemoteSsrcGate;

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(WebRtcBinSessionSsrcFloodTest, AFloodOfNewSsrcsStaysBounded) {
  std::string error;
  std::unique_ptr<PipelinePeer> connected = PipelinePeer::Connect(&error);
  ASSERT_TRUE(connected) << error;
  internal::WebRtcBinSession& session = connected->session();

  const size_t heap_before = HeapInUse();
  const uint64_t datagrams_before = session.peer_traffic().datagrams;
  constexpr int kFlood = 30'000;
  // In batches the socket's buffer holds, each one seen before the next.
  constexpr int kBatch = 100;
  for (int sent = 0; sent < kFlood; sent += kBatch) {
    connected->peer().SendReportsOfNewSsrcs(
        0x10000000u + static_cast<uint32_t>(sent), kBatch);
    ASSERT_TRUE(
        connected->WaitForDatagrams(datagrams_before + sent + kBatch));
  }
  const size_t growth = HeapInUse() - std::min(HeapInUse(), heap_before);
  EXPECT_LT(growth, 5u << 20);
  const internal::WebRtcBinSession::PeerTraffic traffic =
      session.peer_traffic();
  EXPECT_LE(traffic.learned_ssrcs, RemoteSsrcGate::kMaxLearned);
  EXPECT_GE(traffic.refused, kFlood - RemoteSsrcGate::kMaxLearned);

  // The SSRC the offer named is still heard: its goodbye arrives.
  connected->peer().SendRtcp(
      rtcp::Compound({rtcp::ReceiverReport(PipelinePeer::kNamedSsrc),
                      rtcp::Bye(PipelinePeer::kNamedSsrc)}));
  EXPECT_TRUE(connected->WaitForPeerBye());
}

}  // namespace
}  // namespace webrtc::test
