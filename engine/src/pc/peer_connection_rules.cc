// The rules of PeerConnection above its media path: signaling, ICE and
// connection states as the path reports them, the connect and silence rules,
// failures, and when the senders start.

#include <algorithm>

#include "api/sequence_checker.h"
#include "pc/candidate_parser.h"
#include "pc/peer_connection.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

// A connected peer that sends nothing at all (no RTCP, no consent checks)
// for this long is gone.
constexpr int64_t kPeerSilenceMs = 10'000;
constexpr TimeDelta kSilenceCheckInterval = TimeDelta::Seconds(1);
// A peer that never connects (it left before connecting, or cannot reach any
// of our addresses) fails after this long, as a full ICE agent's checks
// would.
constexpr TimeDelta kConnectTimeout = TimeDelta::Seconds(30);

}  // namespace

void PeerConnection::ChangeSignalingState(SignalingState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (signaling_state_ == state)
    return;
  signaling_state_ = state;
  if (state == kStable)
    negotiation_needed_ = false;
  if (observer_)
    observer_->OnSignalingChange(state);
}

void PeerConnection::NoteNegotiationNeeded() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (negotiation_needed_ || signaling_state_ != kStable)
    return;
  negotiation_needed_ = true;
  Post([](PeerConnection& pc) {
    if (pc.negotiation_needed_ && pc.observer_)
      pc.observer_->OnRenegotiationNeeded();
  });
}

void PeerConnection::OnLocalCandidate(int mline, const std::string& text) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!local_description_) {
    ice_events_before_local_description_.push_back(
        [this, mline, text] { OnLocalCandidate(mline, text); });
    return;
  }
  const SdpDocument local = local_description_->document();
  if (mline < 0 || static_cast<size_t>(mline) >= local.media.size())
    return;
  std::string error;
  std::optional<cricket::Candidate> parsed = ParseCandidate(text, &error);
  if (!parsed) {
    RTC_LOG(LS_WARNING) << tag_
                        << "Ignoring a local candidate that does not parse ("
                        << error << "): " << text;
    return;
  }
  std::string_view line(text);
  if (line.starts_with("a="))
    line.remove_prefix(2);
  JsepIceCandidate candidate(local.media[static_cast<size_t>(mline)].Mid(),
                             mline, std::move(*parsed), std::string(line));
  local_description_->AddCandidate(&candidate);
  if (observer_)
    observer_->OnIceCandidate(&candidate);
}

void PeerConnection::OnGatheringState(IceGatheringState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!local_description_) {
    ice_events_before_local_description_.push_back(
        [this, state] { OnGatheringState(state); });
    return;
  }
  if (state == gathering_state_)
    return;
  gathering_state_ = state;
  if (observer_)
    observer_->OnIceGatheringChange(state);
}

void PeerConnection::OnIceState(IceConnectionState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (state == kIceConnectionFailed) {
    Fail("ICE failed");
    return;
  }
  SetIceConnectionState(state);
}

void PeerConnection::SetIceConnectionState(IceConnectionState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (state == ice_connection_state_)
    return;
  // After a failure only closing is reported.
  if (ice_connection_state_ == kIceConnectionFailed &&
      state != kIceConnectionClosed)
    return;
  ice_connection_state_ = state;
  RTC_LOG(LS_INFO) << tag_ << "ICE connection state " << AsString(state);
  if (!observer_)
    return;
  observer_->OnIceConnectionChange(state);
  if (observer_)
    observer_->OnStandardizedIceConnectionChange(state);
}

void PeerConnection::OnConnectionState(PeerConnectionState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // A connected DTLS transport runs over a connected ICE transport, but a
  // path's aggregate ICE state may stay "new" or "checking": the listings
  // would show it, and the peer's silence would never be judged.
  if (state == PeerConnectionState::kConnected &&
      (ice_connection_state_ == kIceConnectionNew ||
       ice_connection_state_ == kIceConnectionChecking)) {
    SetIceConnectionState(kIceConnectionConnected);
  }
  // The application may close the connection from either event: then
  // nothing starts.
  if (closed_)
    return;
  if (state == PeerConnectionState::kFailed) {
    Fail("the transport failed (ICE or DTLS)");
    return;
  }
  SetConnectionState(state);
  if (closed_ || connection_state_ != PeerConnectionState::kConnected)
    return;
  StartSending();
  WatchPeerSilence();
}

void PeerConnection::SetConnectionState(PeerConnectionState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (state == connection_state_)
    return;
  // After a failure only closing is reported.
  if (connection_state_ == PeerConnectionState::kFailed &&
      state != PeerConnectionState::kClosed)
    return;
  connection_state_ = state;
  if (observer_)
    observer_->OnConnectionChange(state);
}

void PeerConnection::OnRemoteDataChannel(
    rtc::scoped_refptr<DataChannelInterface> channel) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  RTC_LOG(LS_INFO) << tag_ << "Data channel \"" << channel->label()
                   << "\" opened by the peer";
  if (observer_)
    observer_->OnDataChannel(channel);
}

void PeerConnection::Fail(const std::string& reason) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (closed_ || failed_)
    return;
  RTC_LOG(LS_WARNING) << tag_ << "The connection failed: " << reason;
  ReportFailure();
}

void PeerConnection::ReportFailure() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Whichever state a path reported failed first, both end failed, and ICE
  // first: applications hang up on ICE failed. The observer may close the
  // connection from the first event.
  failed_ = true;
  SetIceConnectionState(kIceConnectionFailed);
  if (!closed_)
    SetConnectionState(PeerConnectionState::kFailed);
}

void PeerConnection::OnPeerSilent() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (closed_ || failed_ ||
      (ice_connection_state_ != kIceConnectionConnected &&
       ice_connection_state_ != kIceConnectionCompleted)) {
    return;
  }
  RTC_LOG(LS_WARNING)
      << tag_ << "No RTCP from the peer any more: the connection failed";
  ReportFailure();
}

void PeerConnection::StartConnectTimeout() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (connect_timeout_started_)
    return;
  connect_timeout_started_ = true;
  PostDelayed(kConnectTimeout, [](PeerConnection& pc) {
    if (pc.connection_state_ != PeerConnectionState::kConnected) {
      pc.Fail("not connected " + std::to_string(kConnectTimeout.ms() / 1000) +
              " s after the answer");
    }
  });
}

void PeerConnection::WatchPeerSilence() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!path_ || closed_)
    return;
  const int64_t heard_ms = path_->LastHeardFromPeerMs();
  const int64_t now = rtc::TimeMillis();
  if (heard_ms > 0 && now - heard_ms >= kPeerSilenceMs) {
    RTC_LOG(LS_WARNING) << tag_ << "Nothing from the peer for "
                        << now - heard_ms << " ms";
    OnPeerSilent();
    return;
  }
  if (watching_silence_)
    return;
  watching_silence_ = true;
  PostDelayed(kSilenceCheckInterval, [](PeerConnection& pc) {
    pc.watching_silence_ = false;
    pc.WatchPeerSilence();
  });
}

void PeerConnection::StartSending() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (sending_)
    return;
  sending_ = true;
  for (LocalSender& sender : senders_.all()) {
    if (path_->Carries(sender) && senders_.PrepareToSend(sender))
      path_->StartSending(sender);
  }
}

void PeerConnection::StopSending(LocalSender& sender) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (path_)
    path_->StopSending(sender);
  senders_.Release(sender);
}

}  // namespace webrtc::internal
