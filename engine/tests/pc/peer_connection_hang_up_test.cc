// A hang-up frees everything of its call: whichever path served it (the
// shared transport or a pipeline of its own), whichever side offered, whatever
// the offer held (rtcp-mux, bundle, candidates by address or by name, each
// direction) and whatever state its ICE reached (new, checking, connected).
// Counts the process's threads and descriptors after rounds of every kind of
// call. Runs inside a private network namespace.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pc/peer_connection_test_base.h"
#include "pc/synthetic_video_source.h"
#include "pc/test_peer.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::test {
namespace {

constexpr char kPipelineOnly[] =
    "WebRTC-Engine-IceLocalAddresses/127.0.0.1/"
    "WebRTC-Engine-SharedTransport/Disabled/";
constexpr char kSharedTransportAllowed[] =
    "WebRTC-Engine-IceLocalAddresses/127.0.0.1/";

struct Usage {
  int threads = 0;
  int fds = 0;
  bool operator==(const Usage&) const = default;
};

Usage MeasureProcess() {
  Usage usage;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:"))
      usage.threads = std::stoi(line.substr(8));
  }
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/fd")) {
    ++usage.fds;
  }
  return usage;
}

// The figures once they held still for a second (the pipelines of closed
// connections end their threads after the close), or after 20 s.
Usage SettledUsage() {
  Usage last = MeasureProcess();
  auto since = std::chrono::steady_clock::now();
  WaitFor(
      [&] {
        const Usage now = MeasureProcess();
        if (now != last) {
          last = now;
          since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - since >
               std::chrono::seconds(1);
      },
      std::chrono::seconds(20));
  return last;
}

// A UDP socket on loopback that never answers: ICE checks sent to it keep a
// connection in "checking".
class SilentSocket {
 public:
  SilentSocket() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~SilentSocket() { close(fd_); }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;

  int port() const { return port_; }
  // By address, or by a name as browsers hide their addresses (mDNS, which
  // no one here answers).
  std::string Candidate(int component, bool by_name = false) const {
    return "candidate:1 " + std::to_string(component) + " udp 2122260223 " +
           (by_name ? "4f0c6b1a-58d3-4c4e-9d2e-3b7a1c9e0f21.local"
                    : "127.0.0.1") +
           " " + std::to_string(port_) + " typ host";
  }

 private:
  const int fd_;
  int port_ = 0;
};

enum class Candidates { kNone, kInOffer, kTrickled };

struct Offer {
  bool rtcp_mux;
  bool bundle;
  Candidates candidates;
  bool named_candidates;  // host names instead of addresses
  const char* direction;  // the viewer's, on the video section

  std::string Name() const {
    static constexpr const char* kCandidates[] = {"none", "in-offer",
                                                  "trickled"};
    return std::string(rtcp_mux ? "mux" : "no-mux") + "/" +
           (bundle ? "bundle" : "no-bundle") + "/" +
           kCandidates[static_cast<int>(candidates)] +
           (named_candidates ? "-named/" : "/") + direction;
  }
};

// Each way a viewer's offer differs, against a plain one.
constexpr Offer kOffers[] = {
    {true, true, Candidates::kNone, false, "recvonly"},
    {false, true, Candidates::kNone, false, "recvonly"},
    {true, false, Candidates::kNone, false, "recvonly"},
    {true, true, Candidates::kInOffer, false, "recvonly"},
    {false, false, Candidates::kInOffer, false, "recvonly"},
    {true, true, Candidates::kTrickled, false, "recvonly"},
    {false, true, Candidates::kTrickled, false, "sendrecv"},
    {true, true, Candidates::kInOffer, true, "recvonly"},
    {false, true, Candidates::kInOffer, true, "recvonly"},
    {true, false, Candidates::kTrickled, true, "recvonly"},
    {true, true, Candidates::kNone, false, "sendrecv"},
    {true, true, Candidates::kInOffer, false, "sendrecv"},
    {true, true, Candidates::kTrickled, true, "sendrecv"},
    {true, true, Candidates::kNone, false, "sendonly"},
    {false, false, Candidates::kTrickled, false, "sendonly"},
    {true, true, Candidates::kInOffer, true, "sendonly"},
};

// A browser's offer of a video section and a data channel, shaped as `offer`
// says; candidates point at `silent`.
std::string OfferText(const Offer& offer, const SilentSocket& silent) {
  std::string sdp =
      "v=0\r\no=- 4611731400430051336 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  if (offer.bundle)
    sdp += "a=group:BUNDLE 0 1\r\n";
  sdp += "a=msid-semantic: WMS\r\n";
  auto transport = [&](const std::string& mid) {
    std::string lines =
        "c=IN IP4 0.0.0.0\r\n"
        "a=ice-ufrag:someufrag" +
        mid +
        "\r\n"
        "a=ice-pwd:someicepasswordthatislongenough\r\n"
        "a=ice-options:trickle\r\n"
        "a=fingerprint:sha-256 ";
    for (int i = 0; i < 32; ++i)
      lines += i ? ":AB" : "AB";
    lines += "\r\na=setup:actpass\r\na=mid:" + mid + "\r\n";
    if (offer.candidates == Candidates::kInOffer) {
      lines += "a=" + silent.Candidate(1, offer.named_candidates) + "\r\n";
      if (!offer.rtcp_mux)
        lines += "a=" + silent.Candidate(2, offer.named_candidates) + "\r\n";
    }
    return lines;
  };
  sdp += "m=video 9 UDP/TLS/RTP/SAVPF 96\r\n" + transport("0") +
         "a=rtcp:9 IN IP4 0.0.0.0\r\n" + "a=" + offer.direction + "\r\n";
  if (std::string_view(offer.direction) != "recvonly")
    sdp += "a=msid:viewer camera\r\na=ssrc:1234 cname:viewer\r\n";
  if (offer.rtcp_mux)
    sdp += "a=rtcp-mux\r\n";
  sdp +=
      "a=rtpmap:96 VP8/90000\r\na=rtcp-fb:96 nack\r\na=rtcp-fb:96 nack pli\r\n";
  sdp += "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\n" +
         transport("1") + "a=sctp-port:5000\r\n";
  return sdp;
}

class PeerConnectionHangUpTest : public PeerConnectionTestBase {
 protected:
  void AddVideo(PeerConnectionInterface* pc) {
    ASSERT_TRUE(
        pc->AddTrack(factory_->CreateVideoTrack(source_, "v"), {"s"}).ok());
  }

  static void AddCandidate(PeerConnectionInterface* pc,
                           const std::string& mid,
                           int index,
                           const std::string& text) {
    std::unique_ptr<IceCandidateInterface> candidate(
        CreateIceCandidate(mid, index, text, nullptr));
    ASSERT_TRUE(candidate) << text;
    EXPECT_TRUE(pc->AddIceCandidate(candidate.get())) << text;
  }

  // Waits for ICE to have started checking (on a pipeline; the shared
  // transport waits for the viewer's checks).
  void AwaitChecking(TestPeer* peer, bool expected) const {
    if (expected && pipeline_only_) {
      EXPECT_TRUE(WaitFor([&] { return peer->HasEvent("ice:checking"); },
                          std::chrono::seconds(10)));
    }
  }

  static void HangUp(TestPeer* peer) {
    peer->Detach();
    peer->pc->Close();
    peer->pc = nullptr;
  }

  // The server answering a viewer's offer ("/api/call"), then hanging up.
  void AnswerAndHangUp(const Offer& offer) {
    SCOPED_TRACE(offer.Name());
    SilentSocket silent;
    TestPeer peer;
    peer.pc = CreatePeer(&peer);
    ASSERT_TRUE(peer.pc);
    AddVideo(peer.pc.get());
    ASSERT_EQ(
        SetDescription(peer.pc.get(), false,
                       std::unique_ptr<SessionDescriptionInterface>(
                           CreateSessionDescription(
                               "offer", OfferText(offer, silent), nullptr))),
        "");
    auto answer = CreateDescription(peer.pc.get(), false);
    ASSERT_TRUE(answer);
    ASSERT_EQ(SetDescription(peer.pc.get(), true, std::move(answer)), "");
    if (offer.candidates == Candidates::kTrickled) {
      for (int section = 0; section < 2; ++section) {
        const std::string mid = std::to_string(section);
        AddCandidate(peer.pc.get(), mid, section,
                     silent.Candidate(1, offer.named_candidates));
        if (!offer.rtcp_mux && section == 0) {
          AddCandidate(peer.pc.get(), mid, section,
                       silent.Candidate(2, offer.named_candidates));
        }
      }
    }
    AwaitChecking(&peer, offer.candidates != Candidates::kNone &&
                             !offer.named_candidates);
    HangUp(&peer);
  }

  // The server's offer of video and a data channel, answered by the viewer;
  // the answer passes through `edit_answer` on its way back. No candidates.
  // `answer_refused`: the server's path cannot take the edited answer (the
  // shared transport, for an answer without rtcp-mux); it refuses it and the
  // connection waits on, unconnected.
  void Negotiate(
      TestPeer* server,
      TestPeer* viewer,
      const std::function<std::string(std::string)>& edit_answer =
          [](std::string answer) { return answer; },
      bool answer_refused = false) {
    server->pc = CreatePeer(server);
    viewer->pc = CreatePeer(viewer);
    ASSERT_TRUE(server->pc && viewer->pc);
    AddVideo(server->pc.get());
    ASSERT_TRUE(server->pc->CreateDataChannelOrError("chat", nullptr).ok());
    auto offer = CreateDescription(server->pc.get(), true);
    ASSERT_TRUE(offer);
    std::string text;
    offer->ToString(&text);
    ASSERT_EQ(SetDescription(server->pc.get(), true, std::move(offer)), "");
    ASSERT_EQ(
        SetDescription(viewer->pc.get(), false,
                       std::unique_ptr<SessionDescriptionInterface>(
                           CreateSessionDescription("offer", text, nullptr))),
        "");
    auto answer = CreateDescription(viewer->pc.get(), false);
    ASSERT_TRUE(answer);
    answer->ToString(&text);
    ASSERT_EQ(SetDescription(viewer->pc.get(), true, std::move(answer)), "");
    const std::string result =
        SetDescription(server->pc.get(), false,
                       std::unique_ptr<SessionDescriptionInterface>(
                           CreateSessionDescription("answer", edit_answer(text),
                                                    nullptr)));
    if (answer_refused) {
      ASSERT_NE(result.find("cannot take this answer"), std::string::npos)
          << result;
    } else {
      ASSERT_EQ(result, "");
    }
  }

  // The server's own offer ("/api/createOffer") answered by another engine
  // connection ("/api/setAnswer"); the server gets candidates that lead
  // nowhere, or none; both hang up.
  void OfferAndHangUp(bool answer_rtcp_mux,
                      bool candidates,
                      bool named_candidates) {
    SCOPED_TRACE(
        std::string(answer_rtcp_mux ? "mux" : "no-mux") +
        (candidates ? named_candidates ? "/named" : "/addresses" : "/none"));
    SilentSocket silent;
    TestPeer server;
    TestPeer viewer;
    // The shared transport carries our offers when allowed, and takes only
    // answers with rtcp-mux.
    const bool refused = !pipeline_only_ && !answer_rtcp_mux;
    Negotiate(
        &server, &viewer,
        [&](std::string answer) {
          for (size_t at;
               !answer_rtcp_mux &&
               (at = answer.find("a=rtcp-mux\r\n")) != std::string::npos;)
            answer.erase(at, 12);
          return answer;
        },
        refused);
    ASSERT_FALSE(HasFatalFailure());
    // Without a remote description there is nothing to add candidates to.
    if (candidates && !refused) {
      AddCandidate(server.pc.get(), "", 0,
                   silent.Candidate(1, named_candidates));
      if (!answer_rtcp_mux) {
        AddCandidate(server.pc.get(), "", 0,
                     silent.Candidate(2, named_candidates));
      }
    }
    AwaitChecking(&server, candidates && !named_candidates);
    HangUp(&server);
    HangUp(&viewer);
  }

  // Two engine connections that carry video, then both hang up.
  void ConnectAndHangUp() {
    TestPeer server;
    TestPeer viewer;
    Negotiate(&server, &viewer);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(WaitFor(
        [&] {
          for (auto [from, to] :
               {std::pair{&server, &viewer}, std::pair{&viewer, &server}}) {
            for (const TestPeer::Candidate& c : from->TakeCandidates()) {
              std::unique_ptr<IceCandidateInterface> candidate(
                  CreateIceCandidate(c.mid, c.index, c.text, nullptr));
              if (candidate)
                to->pc->AddIceCandidate(candidate.get());
            }
          }
          return viewer.video_sink.frames() >= 1;
        },
        std::chrono::seconds(30)));
    HangUp(&server);
    HangUp(&viewer);
  }

  // Every kind of call, on the path the field trials choose.
  void EveryCall() {
    for (const Offer& offer : kOffers)
      AnswerAndHangUp(offer);
    for (bool answer_rtcp_mux : {true, false}) {
      OfferAndHangUp(answer_rtcp_mux, false, false);
      OfferAndHangUp(answer_rtcp_mux, true, false);
      OfferAndHangUp(answer_rtcp_mux, true, true);
    }
    ConnectAndHangUp();
  }

  const rtc::scoped_refptr<SyntheticVideoSource> source_{
      new rtc::RefCountedObject<SyntheticVideoSource>(160, 120, 15)};
  bool pipeline_only_ = true;
};

TEST_F(PeerConnectionHangUpTest, EveryCallGivesBackItsThreadsAndDescriptors) {
  for (const char* trials : {kPipelineOnly, kSharedTransportAllowed}) {
    SCOPED_TRACE(trials);
    field_trial::InitFieldTrialsFromString(trials);
    pipeline_only_ = trials == kPipelineOnly;
    // GLib, GStreamer and the shared transport start some of their threads
    // and sockets on first use.
    EveryCall();
    ASSERT_FALSE(HasFailure());
    const Usage before = SettledUsage();
    // A thread or a descriptor kept by any one kind of call shows above the
    // slack after these rounds.
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds && !HasFailure(); ++round)
      EveryCall();
    // GLib's thread pools end their idle threads a while after the load; a
    // few may stay. Every descriptor comes back.
    constexpr int kThreadSlack = 2;
    Usage after;
    WaitFor(
        [&] {
          after = MeasureProcess();
          return after.threads <= before.threads + kThreadSlack &&
                 after.fds <= before.fds;
        },
        std::chrono::seconds(30));
    EXPECT_LE(after.threads, before.threads + kThreadSlack);
    EXPECT_LE(after.fds, before.fds);
    std::cout << trials << ": threads " << before.threads << "->"
              << after.threads << ", fds " << before.fds << "->" << after.fds
              << "\n";
  }
}

}  // namespace
}  // namespace webrtc::test
