// A per-viewer pipeline session against a scripted hostile peer over
// loopback, inside a private network namespace: the peer reports under a new
// sender SSRC in every packet, and the session keeps none of them beyond a
// handful.

#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pc/peer_connection_factory.h"
#include "pc/webrtcbin_session.h"
#include "transport/scripted_peer.h"

namespace webrtc::test {
namespace {

using internal::DtlsRole;
using internal::RemoteSsrcGate;
using internal::WebRtcBinSession;

constexpr char kLocalAddress[] = "127.0.0.1";
constexpr uint32_t kNamedSsrc = 4242;
constexpr auto kTimeLimit = std::chrono::seconds(30);

// What the session's callbacks reported, from GStreamer's threads.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<internal::UdpAddress> host_candidate;
  std::optional<std::string> answer;
  bool remote_set = false;
  bool local_set = false;
  int peer_byes = 0;

  template <typename Update>
  void Note(Update update) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      update();
    }
    changed.notify_all();
  }
  template <typename Done>
  bool WaitFor(Done done) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kTimeLimit, done);
  }
};

// "candidate:1 1 UDP 2015363327 127.0.0.1 43210 typ host": a UDP host one.
std::optional<internal::UdpAddress> HostCandidate(const std::string& text) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos)
    return std::nullopt;
  std::istringstream fields(text.substr(colon + 1));
  std::string foundation, component, transport, priority, ip, type;
  int port = 0;
  fields >> foundation >> component >> transport >> priority >> ip >> port >>
      type >> type;
  if (transport != "UDP" && transport != "udp")
    return std::nullopt;
  if (type != "host" || ip != kLocalAddress)
    return std::nullopt;
  return internal::UdpAddress::FromIpAndPort(ip, static_cast<uint16_t>(port));
}

// The value of the first "a=<name>:" line.
std::string Attribute(const std::string& sdp, const std::string& name) {
  const std::string key = "a=" + name + ":";
  const size_t start = sdp.find(key);
  if (start == std::string::npos)
    return std::string();
  const size_t end = sdp.find_first_of("\r\n", start);
  return sdp.substr(start + key.size(), end - start - key.size());
}

// A browser that sends video to the server, naming its SSRC.
std::string PeerOffer(const std::string& fingerprint) {
  return "v=0\r\n"
         "o=- 1 1 IN IP4 127.0.0.1\r\n"
         "s=-\r\n"
         "t=0 0\r\n"
         "a=group:BUNDLE 0\r\n"
         "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n"
         "c=IN IP4 0.0.0.0\r\n"
         "a=mid:0\r\n"
         "a=ice-ufrag:" + std::string(ScriptedPeer::kUfrag) + "\r\n"
         "a=ice-pwd:" + std::string(ScriptedPeer::kPwd) + "\r\n"
         "a=fingerprint:sha-256 " + fingerprint + "\r\n"
         "a=setup:actpass\r\n"
         "a=sendonly\r\n"
         "a=rtcp-mux\r\n"
         "a=rtpmap:96 VP8/90000\r\n"
         "a=ssrc:" + std::to_string(kNamedSsrc) + " cname:hostile\r\n";
}

WebRtcBinSession::Callbacks ReportingCallbacks(Reports* reports) {
  WebRtcBinSession::Callbacks callbacks;
  callbacks.on_ice_candidate = [reports](int, std::string candidate) {
    const std::optional<internal::UdpAddress> host = HostCandidate(candidate);
    if (host)
      reports->Note([&] { reports->host_candidate = host; });
  };
  callbacks.on_ice_gathering_state = [](int) {};
  callbacks.on_ice_connection_state = [](int) {};
  callbacks.on_connection_state = [](int) {};
  callbacks.on_data_channel = [](gst::GRef<GstWebRTCDataChannel>) {};
  callbacks.on_incoming_stream = [](GstElement*, GstPad*) {};
  callbacks.on_rtcp_timeout = [] {};
  callbacks.on_peer_bye = [reports] {
    reports->Note([&] { ++reports->peer_byes; });
  };
  callbacks.on_error = [](std::string) {};
  return callbacks;
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

bool WaitForTraffic(const WebRtcBinSession& session, uint64_t datagrams) {
  const auto give_up = std::chrono::steady_clock::now() + kTimeLimit;
  while (session.peer_traffic().datagrams < datagrams) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(WebRtcBinSessionSsrcFloodTest, AFloodOfNewSsrcsStaysBounded) {
  ASSERT_TRUE(internal::InitializeGStreamer());
  Reports reports;
  WebRtcBinSession::Config config;
  config.local_addresses = {kLocalAddress};
  std::string error;
  std::unique_ptr<WebRtcBinSession> session =
      WebRtcBinSession::Create(config, ReportingCallbacks(&reports), &error);
  ASSERT_TRUE(session) << error;

  const std::shared_ptr<const internal::DtlsCertificate> certificate =
      internal::DtlsCertificate::Generate();
  session->SetDescription(
      /*local=*/false, "offer", PeerOffer(certificate->fingerprint()),
      [&reports](std::string failure) {
        EXPECT_EQ(failure, "");
        reports.Note([&] { reports.remote_set = true; });
      });
  ASSERT_TRUE(reports.WaitFor([&] { return reports.remote_set; }));
  session->CreateAnswer(
      [&reports](std::optional<std::string> sdp, std::string failure) {
        EXPECT_TRUE(sdp) << failure;
        reports.Note([&] { reports.answer = sdp.value_or(""); });
      });
  ASSERT_TRUE(reports.WaitFor([&] { return reports.answer.has_value(); }));
  const std::string answer = *reports.answer;
  session->SetDescription(/*local=*/true, "answer", answer,
                          [&reports](std::string failure) {
                            EXPECT_EQ(failure, "");
                            reports.Note([&] { reports.local_set = true; });
                          });
  ASSERT_TRUE(reports.WaitFor(
      [&] { return reports.local_set && reports.host_candidate; }));

  // The server answers as the DTLS client; the peer checks, answers the
  // server's checks and nominates, as a controlling browser does.
  std::string fingerprint = Attribute(answer, "fingerprint");
  fingerprint = fingerprint.substr(fingerprint.find(' ') + 1);
  ScriptedPeer peer(kLocalAddress, *reports.host_candidate, fingerprint,
                    DtlsRole::kServer, certificate);
  const std::string server_ufrag = Attribute(answer, "ice-ufrag");
  const std::string server_pwd = Attribute(answer, "ice-pwd");
  peer.SendBindingRequest(server_ufrag, server_pwd, /*use_candidate=*/true);
  ASSERT_TRUE(peer.PumpUntil([](const ScriptedPeer::Received& received) {
    return received.binding_responses > 0 &&
           received.binding_requests_answered > 0;
  }));
  peer.SendBindingRequest(server_ufrag, server_pwd, /*use_candidate=*/true);
  ASSERT_TRUE(peer.PumpUntil([](const ScriptedPeer::Received& received) {
    return received.dtls_connected;
  }));

  const size_t heap_before = HeapInUse();
  const uint64_t datagrams_before = session->peer_traffic().datagrams;
  constexpr int kFlood = 30'000;
  // In batches the socket's buffer holds, each one seen before the next.
  constexpr int kBatch = 100;
  for (int sent = 0; sent < kFlood; sent += kBatch) {
    peer.SendReportsOfNewSsrcs(0x10000000u + static_cast<uint32_t>(sent),
                               kBatch);
    ASSERT_TRUE(WaitForTraffic(*session, datagrams_before + sent + kBatch));
  }
  const size_t growth = HeapInUse() - std::min(HeapInUse(), heap_before);
  EXPECT_LT(growth, 5u << 20);
  const WebRtcBinSession::PeerTraffic traffic = session->peer_traffic();
  EXPECT_LE(traffic.learned_ssrcs, RemoteSsrcGate::kMaxLearned);
  EXPECT_GE(traffic.refused, kFlood - RemoteSsrcGate::kMaxLearned);

  // The SSRC the offer named is still heard: its goodbye arrives.
  peer.SendRtcp(rtcp::Compound(
      {rtcp::ReceiverReport(kNamedSsrc), rtcp::Bye(kNamedSsrc)}));
  EXPECT_TRUE(reports.WaitFor([&] { return reports.peer_byes > 0; }));
  session->Stop();
}

}  // namespace
}  // namespace webrtc::test
