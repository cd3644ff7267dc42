// A hostile viewer for the server program's integration tests: connected
// with the answer it is given, it sends authenticated RTCP receiver reports,
// each under a new sender SSRC. Driven over stdin and stdout by the test:
//
//   ssrc_flood_peer
//     prints "fingerprint <sha-256>" for the offer the test writes;
//     reads the answer's lines and candidate lines ("a=candidate:..."), then
//     a line "."; connects (ICE, DTLS) and prints "connected";
//     on a line "flood N" sends N reports, in batches that each end with a
//     binding request it waits the answer of (so the server read them), and
//     prints "flooded";
//     exits at the end of its input.
//
// Talks only to the candidates it is given; run it inside a private network
// namespace.

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "transport/scripted_peer.h"

namespace {

using webrtc::internal::DtlsCertificate;
using webrtc::internal::DtlsRole;
using webrtc::internal::UdpAddress;
using webrtc::test::ScriptedPeer;

constexpr int kBatch = 100;

struct Answer {
  std::string ufrag;
  std::string pwd;
  std::string fingerprint;
  bool server_is_dtls_client = false;
  bool ice_lite = false;
  std::optional<UdpAddress> candidate;  // UDP, host, IPv4
};

std::string After(const std::string& line, const std::string& key) {
  return line.compare(0, key.size(), key) == 0 ? line.substr(key.size())
                                               : std::string();
}

Answer ReadAnswer() {
  Answer answer;
  std::string line;
  while (std::getline(std::cin, line) && line != ".") {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (std::string v = After(line, "a=ice-ufrag:"); !v.empty())
      answer.ufrag = v;
    if (std::string v = After(line, "a=ice-pwd:"); !v.empty())
      answer.pwd = v;
    if (std::string v = After(line, "a=fingerprint:sha-256 "); !v.empty())
      answer.fingerprint = v;
    if (line == "a=setup:active")
      answer.server_is_dtls_client = true;
    if (line == "a=ice-lite")
      answer.ice_lite = true;
    if (line.compare(0, 12, "a=candidate:") == 0) {
      const std::optional<UdpAddress> host =
          webrtc::test::UdpHostCandidate(line);
      // The loopback one when there is one.
      if (host && (!answer.candidate || host->ip() == "127.0.0.1"))
        answer.candidate = host;
    }
  }
  return answer;
}

bool Connect(ScriptedPeer& peer, const Answer& answer) {
  if (!answer.server_is_dtls_client)
    peer.StartDtls();
  peer.SendBindingRequest(answer.ufrag, answer.pwd, /*use_candidate=*/true);
  // A full agent nominates once its own check came back: checked again then.
  if (!peer.PumpUntil([&](const ScriptedPeer::Received& received) {
        return received.binding_responses > 0 &&
               (answer.ice_lite || received.binding_requests_answered > 0);
      })) {
    return false;
  }
  peer.SendBindingRequest(answer.ufrag, answer.pwd, /*use_candidate=*/true);
  return peer.PumpUntil([](const ScriptedPeer::Received& received) {
    return received.dtls_connected;
  });
}

bool Flood(ScriptedPeer& peer, const Answer& answer, int packets) {
  for (int sent = 0; sent < packets; sent += kBatch) {
    peer.SendReportsOfNewSsrcs(0x10000000u + static_cast<uint32_t>(sent),
                               kBatch);
    const int responses = peer.received().binding_responses;
    peer.SendBindingRequest(answer.ufrag, answer.pwd, /*use_candidate=*/true);
    if (!peer.PumpUntil([responses](const ScriptedPeer::Received& received) {
          return received.binding_responses > responses;
        })) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main() {
  const std::shared_ptr<const DtlsCertificate> certificate =
      DtlsCertificate::Generate();
  std::cout << "fingerprint " << certificate->fingerprint() << std::endl;
  const Answer answer = ReadAnswer();
  if (!answer.candidate || answer.ufrag.empty() || answer.fingerprint.empty()) {
    std::cerr << "the answer lacks a host candidate, credentials or a "
                 "fingerprint\n";
    return 1;
  }
  ScriptedPeer peer(answer.candidate->ip(), *answer.candidate,
                    answer.fingerprint,
                    answer.server_is_dtls_client ? DtlsRole::kServer
                                                 : DtlsRole::kClient,
                    certificate);
  if (!Connect(peer, answer)) {
    const ScriptedPeer::Received& received = peer.received();
    std::cerr << "did not connect to " << answer.candidate->ToString()
              << " (ICE " << (answer.ice_lite ? "lite" : "full") << ", DTLS "
              << (answer.server_is_dtls_client ? "client" : "server")
              << "): " << received.binding_responses << " responses, "
              << received.binding_requests_answered << " checks answered, "
              << received.dtls_datagrams << " DTLS datagrams "
              << received.dtls_failure << "\n";
    return 1;
  }
  std::cout << "connected" << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (std::string count = After(line, "flood "); !count.empty()) {
      if (!Flood(peer, answer, std::stoi(count))) {
        std::cerr << "the server stopped answering during the flood\n";
        return 1;
      }
      std::cout << "flooded" << std::endl;
    }
  }
  return 0;
}
