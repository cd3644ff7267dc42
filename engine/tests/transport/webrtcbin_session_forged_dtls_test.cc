// A per-viewer pipeline session whose DTLS handshake with a scripted peer
// runs under a stream of forged DTLS datagrams from the peer's address (about
// 300 a second, from its first check until DTLS is up): none of them proves
// anything about its sender, so none ends the handshake. Over loopback,
// inside a private network namespace.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transport/pipeline_peer.h"

namespace webrtc::test {
namespace {

struct Forgery {
  const char* name;
  std::vector<uint8_t> datagram;
};

// Record headers: type, version 1.2 (254.253), epoch, sequence number,
// length (RFC 6347 section 4.1).
const Forgery kForgeries[] = {
    {"empty alert", {21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0}},
    {"fatal handshake_failure alert",
     {21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 7, 0, 2, 2, 40}},
    {"close_notify", {21, 254, 253, 0, 0, 0, 0, 0, 0, 0, 7, 0, 2, 1, 0}},
    {"record longer than its datagram",
     {22, 254, 253, 0, 0, 0, 0, 0, 0, 0, 7, 0, 200, 1, 0, 0}},
    {"unknown content type",
     {30, 254, 253, 0, 0, 0, 0, 0, 0, 0, 7, 0, 2, 2, 40}},
};

TEST(WebRtcBinSessionForgedDtlsTest, ForgedRecordsDoNotEndTheHandshake) {
  for (const Forgery& forgery : kForgeries) {
    SCOPED_TRACE(forgery.name);
    int sent = 0;
    auto last_sent = std::chrono::steady_clock::time_point();
    std::string error;
    std::unique_ptr<PipelinePeer> connected =
        PipelinePeer::Connect(&error, [&](ScriptedPeer& peer) {
          const auto now = std::chrono::steady_clock::now();
          if (now - last_sent < std::chrono::milliseconds(3))
            return;
          last_sent = now;
          peer.SendAsIs(forgery.datagram);
          ++sent;
        });
    EXPECT_TRUE(connected) << error;
    EXPECT_GT(sent, 0);
    if (!connected)
      continue;
    EXPECT_TRUE(connected->errors().empty());
    EXPECT_GT(connected->session().peer_traffic().dtls_refused, 0u);
  }
}

}  // namespace
}  // namespace webrtc::test
