// What SRTCP forged in a viewer's name costs the shared transport, and what
// it leaves of the viewer's own feedback. One connected viewer in this
// process loses one RTP packet every 20 ms and NACKs it, while SRTCP that
// fails authentication comes from its address at a given rate. Reports for
// each rate: the share of the viewer's NACKs answered (the lost packet came
// again), and the transport thread's CPU per forged packet (over the same
// seconds without forgeries). Talks to 127.0.0.1 only; run it inside a
// private network namespace (engine/tests/run_in_netns.sh). Stops by itself.
//
//   forged_rtcp_bench [--seconds S] [--rates R1,R2,...]

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "rtp/rtp_packetizer.h"
#include "transport/scripted_peer.h"
#include "transport/shared_transport.h"

namespace {

using webrtc::internal::DtlsRole;
using webrtc::internal::IceCredentials;
using webrtc::internal::SharedTransport;
using webrtc::internal::TransportConnection;
using webrtc::test::ScriptedPeer;
namespace rtcp = webrtc::test::rtcp;

constexpr char kAddress[] = "127.0.0.1";
constexpr uint32_t kVideoSsrc = 0x0badcafe;
constexpr uint32_t kPeerSsrc = 0x00feed01;
constexpr int64_t kNackIntervalMs = 20;
// Retransmissions still on their way when the seconds are over.
constexpr int64_t kSettleMs = 300;

// Nanoseconds the transport's loop thread ran, from the scheduler's account.
long long TransportThreadNanos() {
  DIR* tasks = opendir("/proc/self/task");
  if (!tasks)
    return -1;
  long long nanos = -1;
  while (const dirent* entry = readdir(tasks)) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name != "transport")
      continue;
    std::ifstream schedstat(task + "/schedstat");
    schedstat >> nanos;
    break;
  }
  closedir(tasks);
  return nanos;
}

struct Outcome {
  int forged = 0;
  int nacks = 0;
  int answered = 0;
  long long thread_nanos = 0;
};

class Bench {
 public:
  bool Connect(std::string* error) {
    transport_ = webrtc::test::LoopbackTransport(kAddress, error);
    if (!transport_)
      return false;
    peer_ = std::make_unique<ScriptedPeer>(
        kAddress, transport_->local_addresses().front(),
        transport_->certificate()->fingerprint());
    const IceCredentials ice = IceCredentials::Generate();
    connection_ = transport_->CreateConnection(
        peer_->ConnectionConfig(ice, DtlsRole::kServer), {});
    TransportConnection::SendStreamConfig stream;
    stream.rtp.ssrc = kVideoSsrc;
    stream.rtp.payload_type = 96;
    stream.rtp.cname = "forged-rtcp-bench";
    stream.rtp.nack = true;
    connection_->AddSendStream(stream);
    connection_->Start();
    peer_->SendBindingRequest(ice.ufrag, ice.pwd, true);
    peer_->StartDtls();
    if (!peer_->PumpUntil([](const ScriptedPeer::Received& received) {
          return received.dtls_connected;
        })) {
      *error = "the viewer did not connect";
      return false;
    }
    forged_ = peer_->ProtectRtcp(rtcp::ReceiverReport(kPeerSsrc));
    forged_.back() ^= 0x01;
    peer_->set_poll_interval_ms(1);
    return true;
  }

  // `seconds` of a lost packet every 20 ms, each NACKed, under `rate` forged
  // packets a second.
  Outcome Run(int rate, int seconds) {
    Outcome outcome;
    const ScriptedPeer::Received& received = peer_->received();
    const size_t lost_before = received.lost_sequence_numbers.size();
    const size_t seen_before = received.rtp_sequence_numbers.size();
    const long long nanos_before = TransportThreadNanos();
    const int64_t start_ms = rtc::TimeMillis();
    const int64_t end_ms = start_ms + seconds * 1000;
    int64_t next_frame_ms = start_ms;
    size_t nacked = lost_before;
    peer_->PumpUntil([&](const ScriptedPeer::Received& now_received) {
      const int64_t now_ms = rtc::TimeMillis();
      const int64_t sending_ms = std::min(now_ms, end_ms);
      const int due = static_cast<int>(rate * (sending_ms - start_ms) / 1000);
      for (; outcome.forged < due; ++outcome.forged)
        peer_->SendRaw(forged_);
      if (now_ms < end_ms && now_ms >= next_frame_ms) {
        next_frame_ms += kNackIntervalMs;
        peer_->LoseRtp(1);
        SendFrame();
      }
      for (; nacked < now_received.lost_sequence_numbers.size(); ++nacked) {
        peer_->SendRtcp(rtcp::Compound(
            {rtcp::ReceiverReport(kPeerSsrc),
             rtcp::Nack(kPeerSsrc, kVideoSsrc,
                        now_received.lost_sequence_numbers[nacked], 0)}));
        ++outcome.nacks;
      }
      return now_ms >= end_ms + kSettleMs;
    });
    outcome.thread_nanos = TransportThreadNanos() - nanos_before;
    const std::set<uint16_t> seen(
        received.rtp_sequence_numbers.begin() +
            static_cast<std::ptrdiff_t>(seen_before),
        received.rtp_sequence_numbers.end());
    for (size_t i = lost_before; i < received.lost_sequence_numbers.size(); ++i)
      outcome.answered += seen.count(received.lost_sequence_numbers[i]) > 0;
    return outcome;
  }

  void Close() { connection_->Close(); }

 private:
  void SendFrame() {
    const auto packetizer = webrtc::internal::RtpPacketizer::Create(
        "VP8", webrtc::internal::RtpPacketizer::kDefaultMaxPayloadSize);
    connection_->SendFrame(
        kVideoSsrc,
        std::make_shared<const std::vector<webrtc::internal::RtpPayload>>(
            packetizer->Packetize(std::vector<uint8_t>(200, 0x5a), true)),
        rtp_timestamp_ += 1800);
  }

  std::unique_ptr<SharedTransport> transport_;
  std::unique_ptr<ScriptedPeer> peer_;
  std::shared_ptr<TransportConnection> connection_;
  std::vector<uint8_t> forged_;
  uint32_t rtp_timestamp_ = 0;
};

std::vector<int> ParseRates(const char* text) {
  std::vector<int> rates;
  std::stringstream list(text);
  std::string item;
  while (std::getline(list, item, ','))
    rates.push_back(std::max(0, std::atoi(item.c_str())));
  return rates;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 5;
  std::vector<int> rates = {500, 2000, 20000};
  for (int i = 1; i + 1 < argc; i += 2) {
    if (strcmp(argv[i], "--seconds") == 0)
      seconds = std::max(1, std::atoi(argv[i + 1]));
    else if (strcmp(argv[i], "--rates") == 0)
      rates = ParseRates(argv[i + 1]);
  }
  rtc::LogMessage::LogToDebug(rtc::LS_ERROR);
  Bench bench;
  std::string error;
  if (!bench.Connect(&error)) {
    fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const Outcome quiet = bench.Run(0, seconds);
  printf("%d s each; a NACK every %lld ms\n", seconds,
         static_cast<long long>(kNackIntervalMs));
  printf("%10s %10s %14s %22s\n", "forged/s", "forged", "NACKs answered",
         "thread us per forged");
  printf("%10d %10d %8d/%-5d %22s\n", 0, 0, quiet.answered, quiet.nacks, "-");
  for (const int rate : rates) {
    const Outcome outcome = bench.Run(rate, seconds);
    const double per_forged =
        outcome.forged > 0
            ? static_cast<double>(outcome.thread_nanos - quiet.thread_nanos) /
                  1000.0 / outcome.forged
            : 0.0;
    printf("%10d %10d %8d/%-5d %22.2f\n", rate, outcome.forged,
           outcome.answered, outcome.nacks, per_forged);
    fflush(stdout);
  }
  bench.Close();
  return 0;
}
