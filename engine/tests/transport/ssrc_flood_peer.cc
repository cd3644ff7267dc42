// A viewer for the server program's integration tests, hostile or under
// attack: connected with the answer it is given, it sends authenticated RTCP
// receiver reports, each under a new sender SSRC, or NACKs the packets it
// loses while the test forges datagrams in its name. Driven over stdin and
// stdout by the test:
//
//   ssrc_flood_peer
//     prints "fingerprint <sha-256>" for the offer the test writes;
//     reads the answer's lines and candidate lines ("a=candidate:..."), then
//     a line "."; prints "address <ip:port>" of its socket;
//     on a line "connect [P]" connects (ICE, then DTLS P ms after its check
//     was answered) and prints "connected";
//     on a line "flood N" sends N reports, in batches that each end with a
//     binding request it waits the answer of (so the server read them), and
//     prints "flooded";
//     on a line "media N" waits for N more RTP packets, prints "media";
//     on a line "nacks S" for S seconds drops a packet every 50 ms and NACKs
//     it, then prints "nacks <answered> <sent>" (answered: the packet came
//     again);
//     exits at the end of its input.
//
// Talks only to the candidates it is given; run it inside a private network
// namespace.

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "rtc_base/time_utils.h"
#include "transport/scripted_peer.h"

namespace {

using webrtc::internal::DtlsCertificate;
using webrtc::internal::DtlsRole;
using webrtc::internal::UdpAddress;
using webrtc::test::ScriptedPeer;

constexpr int kBatch = 100;
constexpr uint32_t kOwnSsrc = 0x00feed01;
constexpr int64_t kLossIntervalMs = 50;
// Retransmissions still on their way when the seconds are over.
constexpr int64_t kSettleMs = 500;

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

// Handles what arrives for `ms` milliseconds.
void PumpFor(ScriptedPeer& peer, int64_t ms) {
  const int64_t until_ms = rtc::TimeMillis() + ms;
  peer.set_poll_interval_ms(10);
  peer.PumpUntil([until_ms](const ScriptedPeer::Received&) {
    return rtc::TimeMillis() >= until_ms;
  });
  peer.set_poll_interval_ms(0);
}

bool Connect(ScriptedPeer& peer, const Answer& answer, int64_t pause_ms) {
  peer.SendBindingRequest(answer.ufrag, answer.pwd, /*use_candidate=*/true);
  // A full agent nominates once its own check came back: checked again then.
  if (!peer.PumpUntil([&](const ScriptedPeer::Received& received) {
        return received.binding_responses > 0 &&
               (answer.ice_lite || received.binding_requests_answered > 0);
      })) {
    return false;
  }
  if (pause_ms > 0)
    PumpFor(peer, pause_ms);
  if (!answer.server_is_dtls_client)
    peer.StartDtls();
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

// The media SSRC the server sends under, from the first RTP packet seen.
uint32_t MediaSsrc(ScriptedPeer& peer) {
  peer.PumpUntil([](const ScriptedPeer::Received& received) {
    return !received.rtp_sequence_numbers.empty();
  });
  return peer.received().media_ssrc;
}

// Drops a packet every kLossIntervalMs for `seconds` and NACKs each; prints
// how many came again.
void Nacks(ScriptedPeer& peer, int seconds) {
  const uint32_t media_ssrc = MediaSsrc(peer);
  const ScriptedPeer::Received& received = peer.received();
  const size_t lost_before = received.lost_sequence_numbers.size();
  const size_t seen_before = received.rtp_sequence_numbers.size();
  size_t nacked = lost_before;
  const int64_t start_ms = rtc::TimeMillis();
  const int64_t end_ms = start_ms + seconds * 1000;
  int64_t next_loss_ms = start_ms;
  peer.set_poll_interval_ms(5);
  peer.PumpUntil([&](const ScriptedPeer::Received& now_received) {
    const int64_t now_ms = rtc::TimeMillis();
    if (now_ms < end_ms && now_ms >= next_loss_ms) {
      next_loss_ms += kLossIntervalMs;
      peer.LoseRtp(1);
    }
    for (; nacked < now_received.lost_sequence_numbers.size(); ++nacked) {
      peer.SendRtcp(webrtc::test::rtcp::Compound(
          {webrtc::test::rtcp::ReceiverReport(kOwnSsrc),
           webrtc::test::rtcp::Nack(
               kOwnSsrc, media_ssrc,
               now_received.lost_sequence_numbers[nacked], 0)}));
    }
    return now_ms >= end_ms + kSettleMs;
  });
  peer.set_poll_interval_ms(0);
  const std::set<uint16_t> seen(
      received.rtp_sequence_numbers.begin() +
          static_cast<std::ptrdiff_t>(seen_before),
      received.rtp_sequence_numbers.end());
  int answered = 0;
  for (size_t i = lost_before; i < nacked; ++i)
    answered += seen.count(received.lost_sequence_numbers[i]) > 0;
  std::cout << "nacks " << answered << " " << nacked - lost_before
            << std::endl;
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
  std::cout << "address " << peer.LocalAddress().ToString() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.rfind("connect", 0) == 0) {
      const int64_t pause_ms =
          line.size() > 8 ? std::max(0, std::stoi(line.substr(8))) : 0;
      if (!Connect(peer, answer, pause_ms)) {
        const ScriptedPeer::Received& received = peer.received();
        std::cerr << "did not connect to " << answer.candidate->ToString()
                  << " (ICE " << (answer.ice_lite ? "lite" : "full")
                  << ", DTLS "
                  << (answer.server_is_dtls_client ? "client" : "server")
                  << "): " << received.binding_responses << " responses, "
                  << received.binding_requests_answered
                  << " checks answered, " << received.dtls_datagrams
                  << " DTLS datagrams " << received.dtls_failure << "\n";
        return 1;
      }
      std::cout << "connected" << std::endl;
    } else if (std::string count = After(line, "flood "); !count.empty()) {
      if (!Flood(peer, answer, std::stoi(count))) {
        std::cerr << "the server stopped answering during the flood\n";
        return 1;
      }
      std::cout << "flooded" << std::endl;
    } else if (std::string more = After(line, "media "); !more.empty()) {
      const size_t wanted =
          peer.received().rtp_sequence_numbers.size() + std::stoul(more);
      if (!peer.PumpUntil([wanted](const ScriptedPeer::Received& received) {
            return received.rtp_sequence_numbers.size() >= wanted;
          })) {
        std::cerr << "no media from the server\n";
        return 1;
      }
      std::cout << "media" << std::endl;
    } else if (std::string seconds = After(line, "nacks "); !seconds.empty()) {
      Nacks(peer, std::max(1, std::stoi(seconds)));
    }
  }
  return 0;
}
