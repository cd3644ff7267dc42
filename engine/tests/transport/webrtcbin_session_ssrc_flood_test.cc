// A per-viewer pipeline session against a scripted hostile peer over
// loopback, inside a private network namespace: the peer reports under a new
// sender SSRC in every packet, and the session keeps none of them beyond a
// handful; reports forged from the peer's address under new SSRCs keep none
// of the peer's own out.

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "transport/pipeline_peer.h"

namespace webrtc::test {
namespace {

using internal::RemoteSsrcGate;

// SRTCP as a forger on the path makes it, without the keys: a receiver
// report under `ssrc`, the E flag and an index, and a tag that does not
// authenticate.
std::vector<uint8_t> ForgedReport(uint32_t ssrc) {
  std::vector<uint8_t> packet = rtcp::ReceiverReport(ssrc);
  const uint8_t trailer[] = {0x80, 0, 0, 1, 0xde, 0xad, 0xbe, 0xef, 1, 2,
                             3,    4, 5, 6};
  packet.insert(packet.end(), std::begin(trailer), std::end(trailer));
  return packet;
}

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

TEST(WebRtcBinSessionSsrcFloodTest, ForgedReportsKeepNoSsrcOfThePeerOut) {
  std::string error;
  std::unique_ptr<PipelinePeer> connected = PipelinePeer::Connect(&error);
  ASSERT_TRUE(connected) << error;
  internal::WebRtcBinSession& session = connected->session();

  // Forged from the peer's address under more new SSRCs than there are
  // slots, as many as a flood during set-up brings.
  constexpr int kForged = 300;
  constexpr uint32_t kForgedSsrcs = RemoteSsrcGate::kMaxLearned + 2;
  // In batches the socket's buffer holds, each one seen before the next.
  constexpr int kBatch = 50;
  const uint64_t datagrams_before = session.peer_traffic().datagrams;
  for (int sent = 0; sent < kForged;) {
    for (int i = 0; i < kBatch; ++i, ++sent) {
      connected->peer().SendAsIs(ForgedReport(
          0x20000000u + static_cast<uint32_t>(sent) % kForgedSsrcs));
    }
    ASSERT_TRUE(connected->WaitForDatagrams(datagrams_before + sent));
  }
  EXPECT_EQ(session.peer_traffic().learned_ssrcs, 0u);

  // The peer reports under an SSRC that no description names, as a
  // receive-only browser does, once every 100 ms; its goodbye is heard
  // within 5 s.
  constexpr uint32_t kOwnSsrc = 777;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool bye = false;
  while (!bye && std::chrono::steady_clock::now() < give_up) {
    connected->peer().SendRtcp(rtcp::Compound(
        {rtcp::ReceiverReport(kOwnSsrc), rtcp::Bye(kOwnSsrc)}));
    bye = connected->WaitForPeerBye(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(bye);
  EXPECT_EQ(session.peer_traffic().learned_ssrcs, 1u);
}

}  // namespace
}  // namespace webrtc::test
