#include "transport/pipeline_peer.h"

#include <chrono>
#include <thread>
#include <vector>

#include "pc/peer_connection_factory.h"

namespace webrtc::test {
namespace {

using internal::WebRtcBinSession;

constexpr char kLocalAddress[] = "127.0.0.1";
// Bound for every wait on the session: the default of Reports::WaitFor and the loop in
// WaitForDatagrams.
constexpr auto kTimeLimit = std::chrono::seconds(30);

// The value of the first "a=<name>:" line.
std::string Attribute(const std::string& sdp, const std::string& name) {
  const std::string key = "a=" + name + ":";
  const size_t start = sdp.find(key);
  if (start == std::string::npos)
    return std::string();
  // Only the first matching line counts, and a missing key gives an empty string; with no line
  // break after the key, end is npos and substr keeps the rest, e.g. a=ice-ufrag:abcd followed by
  // CRLF gives abcd.
  const size_t end = sdp.find_first_of("\r\n", start);
  return sdp.substr(start + key.size(), end - start - key.size());
}

// One bundled video section sending VP8 as payload type 96, with rtcp-mux so RTP and RTCP share
// the peer's socket, actpass leaving the DTLS role to the answer, and the peer's ICE credentials
// and certificate fingerprint.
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
         "a=ssrc:" + std::to_string(PipelinePeer::kNamedSsrc) +
         " cname:scripted\r\n";
}

}  // namespace

struct PipelinePeer::Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<internal::UdpAddress> host_candidate;
  std::optional<std::string> answer;
  // Each step's callback overwrites this, so an empty value after that step's wait means the step
  // succeeded.
  std::string failure;
  bool remote_set = false;
  bool local_set = false;
  int peer_byes = 0;
  std::vector<std::string> errors;

  template <typename Update>
  void Note(Update update) {
    {
      // The update runs under the lock and waiters are woken only after it is released.
      const std::lock_guard<std::mutex> lock(mutex);
      update();
    }
    changed.notify_all();
  }
  template <typename Done>
  bool WaitFor(Done done,
               std::chrono::milliseconds limit = kTimeLimit) {
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate form rechecks done after every wake-up and returns its final value, so a
    // timeout with done still false yields false.
    return changed.wait_for(lock, limit, done);
  }

  WebRtcBinSession::Callbacks MakeCallbacks() {
    WebRtcBinSession::Callbacks callbacks;
    // Only a UDP IPv4 host candidate on kLocalAddress is kept, a later one replacing an earlier
    // one.
    callbacks.on_ice_candidate = [this](int, std::string candidate) {
      const std::optional<internal::UdpAddress> host =
          UdpHostCandidate(candidate);
      if (host && host->ip() == kLocalAddress)
        Note([&] { host_candidate = host; });
    };
    callbacks.on_ice_gathering_state = [](int) {};
    callbacks.on_ice_connection_state = [](int) {};
    callbacks.on_connection_state = [](int) {};
    callbacks.on_data_channel = [](gst::GRef<GstWebRTCDataChannel>) {};
    callbacks.on_incoming_stream = [](GstElement*, GstPad*) {};
    callbacks.on_rtcp_timeout = [] {};
    callbacks.on_peer_bye = [this] { Note([&] { ++peer_byes; }); };
    callbacks.on_error = [this](std::string error) {
      Note([&] { errors.push_back(error); });
    };
    return callbacks;
  }
};

PipelinePeer::PipelinePeer() : reports_(std::make_unique<Reports>()) {}

// Members die in reverse order, so session_, whose callbacks point into reports_, goes first.
PipelinePeer::~PipelinePeer() {
  if (session_)
    session_->Stop();
}

std::unique_ptr<PipelinePeer> PipelinePeer::Connect(
    std::string* error,
    std::function<void(ScriptedPeer&)> while_connecting) {
  if (!internal::InitializeGStreamer()) {
    *error = "no GStreamer";
    return nullptr;
  }
  std::unique_ptr<PipelinePeer> connected(new PipelinePeer());
  if (!connected->Negotiate(error, while_connecting)) {
    // Errors the pipeline reported are appended after the failed step's reason.
    const std::vector<std::string> errors = connected->errors();
    for (const std::string& pipeline_error : errors)
      *error += "; pipeline error: " + pipeline_error;
    return nullptr;
  }
  return connected;
}

bool PipelinePeer::Negotiate(
    std::string* error,
    const std::function<void(ScriptedPeer&)>& while_connecting) {
  WebRtcBinSession::Config config;
  config.local_addresses = {kLocalAddress};
  session_ = WebRtcBinSession::Create(config, reports_->MakeCallbacks(), error);
  if (!session_)
    return false;
  Reports& reports = *reports_;
  auto fail = [error](const std::string& reason) {
    *error = reason;
    return false;
  };
  // Made before the peer exists because its fingerprint must already be in the offer; the same
  // certificate is handed to the ScriptedPeer later.
  const std::shared_ptr<const internal::DtlsCertificate> certificate =
      internal::DtlsCertificate::Generate();
  session_->SetDescription(
      /*local=*/false, "offer", PeerOffer(certificate->fingerprint()),
      [&reports](std::string failure) {
        reports.Note([&] {
          reports.failure = failure;
          reports.remote_set = true;
        });
      });
  if (!reports.WaitFor([&] { return reports.remote_set; }) ||
      !reports.failure.empty())
    return fail("offer not taken: " + reports.failure);
  session_->CreateAnswer(
      [&reports](std::optional<std::string> sdp, std::string failure) {
        reports.Note([&] {
          reports.failure = failure;
          reports.answer = sdp.value_or("");
        });
      });
  // A missing SDP becomes the empty string so the wait still ends; empty then marks failure.
  if (!reports.WaitFor([&] { return reports.answer.has_value(); }) ||
      reports.answer->empty())
    return fail("no answer: " + reports.failure);
  const std::string answer = *reports.answer;
  session_->SetDescription(/*local=*/true, "answer", answer,
                           [&reports](std::string failure) {
                             reports.Note([&] {
                               reports.failure = failure;
                               reports.local_set = true;
                             });
                           });
  // The host candidate may come before or after the local description, so both are awaited
  // together.
  if (!reports.WaitFor(
          [&] { return reports.local_set && reports.host_candidate; }) ||
      !reports.failure.empty())
    return fail("no local description or candidate: " + reports.failure);

  // The session answers as the DTLS client.
  std::string fingerprint = Attribute(answer, "fingerprint");
  // Drops the hash name, e.g. sha-256 AB:CD becomes AB:CD; with no space find gives npos and
  // adding one keeps the whole value.
  fingerprint = fingerprint.substr(fingerprint.find(' ') + 1);
  peer_ = std::make_unique<ScriptedPeer>(kLocalAddress,
                                         *reports.host_candidate, fingerprint,
                                         internal::DtlsRole::kServer,
                                         certificate);
  const std::string ufrag = Attribute(answer, "ice-ufrag");
  const std::string pwd = Attribute(answer, "ice-pwd");
  ScriptedPeer& peer = *peer_;
  auto meanwhile = [&peer, &while_connecting] {
    if (while_connecting)
      while_connecting(peer);
  };
  // A short poll interval wakes PumpUntil often enough for while_connecting to run every few
  // milliseconds, not only when datagrams or DTLS timers arrive.
  if (while_connecting)
    peer.set_poll_interval_ms(2);
  // Nominated again once the session's own check came back, as a
  // controlling browser keeps checking.
  peer.SendBindingRequest(ufrag, pwd, /*use_candidate=*/true);
  // Both directions must have worked: the session answered the peer's check and the peer answered
  // one of the session's.
  if (!peer.PumpUntil([&](const ScriptedPeer::Received& received) {
        meanwhile();
        return received.binding_responses > 0 &&
               received.binding_requests_answered > 0;
      }))
    return fail("no ICE checks");
  peer.SendBindingRequest(ufrag, pwd, /*use_candidate=*/true);
  if (!peer.PumpUntil([&](const ScriptedPeer::Received& received) {
        meanwhile();
        return received.dtls_connected;
      }))
    return fail("no DTLS");
  peer.set_poll_interval_ms(0);
  return true;
}

bool PipelinePeer::WaitForDatagrams(uint64_t datagrams) const {
  const auto give_up = std::chrono::steady_clock::now() + kTimeLimit;
  // The session's traffic counters come with no notification, so they are polled every
  // millisecond.
  while (session_->peer_traffic().datagrams < datagrams) {
    if (std::chrono::steady_clock::now() > give_up)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool PipelinePeer::WaitForPeerBye(std::chrono::milliseconds limit) {
  return reports_->WaitFor([this] { return reports_->peer_byes > 0; }, limit);
}

std::vector<std::string> PipelinePeer::errors() const {
  // Copied under the mutex because on_error appends from GStreamer's threads.
  const std::lock_guard<std::mutex> lock(reports_->mutex);
  return reports_->errors;
}

}  // namespace webrtc::test
