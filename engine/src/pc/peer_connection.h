#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "pc/jsep_session_description.h"
#include "pc/send/local_senders.h"
#include "pc/media_path.h"
#include "pc/media_stream.h"
#include "pc/peer_connection_context.h"
#include "pc/pending_data_channel.h"
#include "pc/rtp_sender.h"
#include "pc/pipeline_path/webrtcbin_session.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// A peer connection over one media path (see MediaPath): a webrtcbin of its
// own, or the process's shared transport. The path is chosen once, by the
// first description operation (an offer, ours or the peer's, that the shared
// transport can carry takes it, when the field trial allows; anything else
// builds the webrtcbin); signaling states, ICE and connection states, the
// connect and silence rules and hang-ups on failure are the connection's,
// whatever the path. Every public method runs on the signaling thread
// (BlockingCall from elsewhere); events of the path are posted there; the
// observer is called there only, and never after Close().
class PeerConnection : public PeerConnectionInterface, private MediaPathHost {
 public:
  using IceConnectionState = PeerConnectionInterface::IceConnectionState;
  using IceGatheringState = PeerConnectionInterface::IceGatheringState;
  using PeerConnectionState = PeerConnectionInterface::PeerConnectionState;

  static RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>> Create(
      rtc::scoped_refptr<PeerConnectionContext> context,
      const RTCConfiguration& configuration,
      PeerConnectionObserver* observer);

  RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(
      rtc::scoped_refptr<MediaStreamTrackInterface> track,
      const std::vector<std::string>& stream_ids) override;
  RTCError RemoveTrackOrError(
      rtc::scoped_refptr<RtpSenderInterface> sender) override;
  std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders()
      const override;
  std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers()
      const override;
  std::vector<rtc::scoped_refptr<RtpTransceiverInterface>> GetTransceivers()
      const override;
  void GetStats(RTCStatsCollectorCallback* callback) override;
  RTCErrorOr<rtc::scoped_refptr<DataChannelInterface>> CreateDataChannelOrError(
      const std::string& label,
      const DataChannelInit* config) override;
  const SessionDescriptionInterface* local_description() const override;
  const SessionDescriptionInterface* remote_description() const override;
  void CreateOffer(CreateSessionDescriptionObserver* observer,
                   const RTCOfferAnswerOptions& options) override;
  void CreateAnswer(CreateSessionDescriptionObserver* observer,
                    const RTCOfferAnswerOptions& options) override;
  void SetLocalDescription(SetSessionDescriptionObserver* observer,
                           SessionDescriptionInterface* desc) override;
  void SetRemoteDescription(SetSessionDescriptionObserver* observer,
                            SessionDescriptionInterface* desc) override;
  bool AddIceCandidate(const IceCandidateInterface* candidate) override;
  RTCError SetBitrate(const BitrateSettings& bitrate) override;
  SignalingState signaling_state() override;
  IceConnectionState ice_connection_state() override;
  IceConnectionState standardized_ice_connection_state() override;
  PeerConnectionState peer_connection_state() override;
  IceGatheringState ice_gathering_state() override;
  void Close() override;

 protected:
  PeerConnection(rtc::scoped_refptr<PeerConnectionContext> context,
                 PeerConnectionObserver* observer);
  ~PeerConnection() override;

 private:
  // Lets events of the path reach the connection while it lives (signaling
  // thread only).
  struct Handle : public rtc::RefCountInterface {
    PeerConnection* pc = nullptr;
  };
  // One queued description operation: run() starts it and calls done when it
  // ended; fail() tells its observer it will never run (the connection closed).
  struct Operation {
    std::function<void(std::function<void()> done)> run;
    std::function<void(const RTCError& error)> fail;
  };

  bool Initialize(const RTCConfiguration& configuration, RTCError* error);
  // The path for the first description, made once: the shared transport for
  // a remote offer it can answer or for an offer of ours (`own_offer`, its
  // options) that it can carry, else a webrtcbin. False when none can be
  // made.
  bool ChoosePath(const SdpDocument* remote_offer,
                  const RTCOfferAnswerOptions* own_offer,
                  std::string* error);
  bool BuildPipeline(std::string* error);
  template <typename F>
  void Post(F&& task);
  template <typename F>
  static void PostTo(rtc::Thread* thread,
                     rtc::scoped_refptr<Handle> handle,
                     F&& task);
  // Post() after a delay.
  template <typename F>
  void PostDelayed(TimeDelta delay, F&& task);
  void FailPendingOperations();
  // The observer of the operation under way, about to hear how it ended: a
  // close from then on (from inside that call, or from an event that follows)
  // must not tell it again.
  template <typename Observer>
  Observer* Reporting(const rtc::scoped_refptr<Observer>& observer) {
    fail_running_operation_ = nullptr;
    return observer.get();
  }

  // Negotiation (peer_connection_sdp.cc).
  // Queues an operation, unless `refusal` (run on the signaling thread) says
  // why not: its observer hears that at once.
  template <typename Observer>
  void QueueOperation(rtc::scoped_refptr<Observer> observer,
                      const std::function<std::optional<RTCError>()>& refusal,
                      std::function<void(std::function<void()> done)> run);
  std::optional<RTCError> RefusalWhenClosed(const char* message) const;
  void QueueSetDescription(bool local,
                           SetSessionDescriptionObserver* observer,
                           SessionDescriptionInterface* desc);
  std::optional<RTCError> RefusalOfDescription(
      bool local,
      const std::unique_ptr<JsepSessionDescription>& description) const;
  void ChainOperation(Operation operation);
  void RunNextOperation();
  void DoCreateOffer(
      rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
      const RTCOfferAnswerOptions& options,
      std::function<void()> done);
  void DoCreateAnswer(
      rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
      std::function<void()> done);
  void DoSetDescription(
      bool local,
      rtc::scoped_refptr<SetSessionDescriptionObserver> observer,
      std::unique_ptr<JsepSessionDescription> description,
      std::function<void()> done);
  MediaPath::DescriptionDone DescriptionCreated(
      SdpType type,
      rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
      std::function<void()> done);
  void AddMsidLines(SdpDocument* document) const;
  std::optional<std::string> CheckDescriptionState(bool local,
                                                   SdpType type) const;
  // Runs next once every video sender's already encoded stream is known, or
  // at the deadline; at once when the encoders are not pass-through ones.
  void AwaitForwardedStreams(int64_t deadline_ms, std::function<void()> next);
  void ApplyDescription(bool local,
                        std::unique_ptr<JsepSessionDescription> description);
  // peer_connection_remote_streams.cc
  void UpdateRemoteStreams(const SdpDocument& remote);
  void ChangeSignalingState(SignalingState state);

  // MediaPathHost: events of the path, on the signaling thread.
  MediaPathHost::Post poster() const override;
  rtc::Thread* signaling_thread() const override { return signaling_thread_; }
  const std::string& tag() const override { return tag_; }
  LocalSenders& senders() override { return senders_; }
  IceConnectionState ice_state() const override {
    return ice_connection_state_;
  }
  void OnLocalCandidate(int mline, const std::string& candidate) override;
  void OnGatheringState(IceGatheringState state) override;
  void OnIceState(IceConnectionState state) override;
  void OnConnectionState(PeerConnectionState state) override;
  void OnRemoteDataChannel(
      rtc::scoped_refptr<DataChannelInterface> channel) override;
  void OnPeerSilent() override;
  void Fail(const std::string& reason) override;
  void NoteNegotiationNeeded() override;

  // The rules above the paths (peer_connection_rules.cc).
  // A connection not connected this long after its descriptions were
  // exchanged fails.
  void StartConnectTimeout();
  // While connected, checks every second whether the peer fell silent.
  void WatchPeerSilence();
  void SetIceConnectionState(IceConnectionState state);
  void SetConnectionState(PeerConnectionState state);
  // ICE and connection state failed, once, whatever failed.
  void ReportFailure();

  void StartSending();
  void StopSending(LocalSender& sender);

  const rtc::scoped_refptr<PeerConnectionContext> context_;
  rtc::Thread* const signaling_thread_;
  const std::string
      tag_;  // "[pc N] ", the start of this connection's log lines
  const rtc::scoped_refptr<Handle> handle_;

  // Signaling thread.
  PeerConnectionObserver* observer_;
  bool closed_ = false;
  // The ICE configuration, for whichever path is chosen.
  WebRtcBinSession::Config path_config_;
  std::unique_ptr<MediaPath> path_;
  // Asked for before the path was chosen.
  std::vector<rtc::scoped_refptr<PendingDataChannel>> pending_channels_;
  bool watching_silence_ = false;
  bool connect_timeout_started_ = false;
  bool failed_ = false;
  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_connection_state_ = kIceConnectionNew;
  PeerConnectionState connection_state_ = PeerConnectionState::kNew;
  IceGatheringState gathering_state_ = kIceGatheringNew;
  LocalSenders senders_;
  std::vector<rtc::scoped_refptr<RtpReceiver>> receivers_;
  std::unique_ptr<JsepSessionDescription> local_description_;
  std::unique_ptr<JsepSessionDescription> remote_description_;
  // Earlier descriptions stay alive: callers may still hold pointers to them.
  std::vector<std::unique_ptr<JsepSessionDescription>> retired_descriptions_;
  std::vector<std::function<void()>> ice_events_before_local_description_;
  std::map<std::string, rtc::scoped_refptr<MediaStream>> remote_streams_;
  std::map<int, rtc::scoped_refptr<MediaStreamTrackInterface>> remote_tracks_;
  std::deque<Operation> operations_;
  bool operation_running_ = false;
  // Fails the observer of the operation under way; reset when it ends.
  std::function<void(const RTCError& error)> fail_running_operation_;
  bool negotiation_needed_ = false;
  bool sending_ = false;
  int next_sender_id_ = 0;
};

template <typename F>
void PeerConnection::PostTo(rtc::Thread* thread,
                            rtc::scoped_refptr<Handle> handle,
                            F&& task) {
  thread->PostTask(
      [handle = std::move(handle), task = std::forward<F>(task)]() mutable {
        if (handle->pc && !handle->pc->closed_)
          task(*handle->pc);
      });
}

template <typename F>
void PeerConnection::Post(F&& task) {
  PostTo(signaling_thread_, handle_, std::forward<F>(task));
}

template <typename F>
void PeerConnection::PostDelayed(TimeDelta delay, F&& task) {
  signaling_thread_->PostDelayedTask(
      [handle = handle_, task = std::forward<F>(task)]() mutable {
        if (handle->pc && !handle->pc->closed_)
          task(*handle->pc);
      },
      delay);
}

}  // namespace webrtc::internal
