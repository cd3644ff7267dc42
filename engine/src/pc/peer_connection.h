#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/peer_connection_interface.h"
#include "api/stats/rtc_stats_report.h"
#include "pc/audio_send_stream.h"
#include "pc/audio_send_stream_pool.h"
#include "pc/codec_selection.h"
#include "pc/data_channel.h"
#include "pc/jsep_session_description.h"
#include "pc/local_audio_router.h"
#include "pc/media_engine.h"
#include "pc/media_stream.h"
#include "pc/pending_data_channel.h"
#include "pc/receive_streams.h"
#include "pc/rtp_sender.h"
#include "pc/shared_video_encoder.h"
#include "pc/transport_session.h"
#include "pc/webrtcbin_session.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// What the peer connections of one factory share. Outlives the factory while
// connections remain.
class PeerConnectionContext : public rtc::RefCountInterface {
 public:
  PeerConnectionContext(rtc::Thread* signaling_thread,
                        rtc::Thread* worker_thread,
                        std::unique_ptr<MediaEngine> media_engine);
  ~PeerConnectionContext() override;

  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  rtc::Thread* worker_thread() const { return worker_thread_; }
  MediaEngine* media_engine() const { return media_engine_.get(); }
  VideoEncoderPool* encoder_pool() { return &encoder_pool_; }
  AudioSendStreamPool* audio_streams() { return &audio_streams_; }
  LocalAudioRouter* local_audio() const { return local_audio_.get(); }
  void AdoptThreads(std::unique_ptr<rtc::Thread> signaling,
                    std::unique_ptr<rtc::Thread> worker);
  // The process's shared transport, made on first use on the addresses ICE
  // would use and the first caller's ports and STUN servers; kept while the
  // context lives. Null when it cannot be made (the reason is logged once per
  // attempt).
  std::shared_ptr<SharedTransport> shared_transport(
      int min_port,
      int max_port,
      const std::vector<StunServerAddress>& stun_servers);

 private:
  std::unique_ptr<rtc::Thread> owned_signaling_thread_;
  std::unique_ptr<rtc::Thread> owned_worker_thread_;
  rtc::Thread* const signaling_thread_;
  rtc::Thread* const worker_thread_;
  const std::unique_ptr<MediaEngine> media_engine_;
  VideoEncoderPool encoder_pool_;
  AudioSendStreamPool audio_streams_;
  const rtc::scoped_refptr<LocalAudioRouter> local_audio_;
  Mutex shared_transport_mutex_;
  std::shared_ptr<SharedTransport> shared_transport_
      RTC_GUARDED_BY(shared_transport_mutex_);
};

// Remote offers that the shared transport can answer are answered over it
// instead of a webrtcbin, unless "WebRTC-Engine-SharedTransport/Disabled/",
// or unless the configured STUN servers show the server behind a NAT and the
// trial is not "Enabled".
bool SharedTransportEnabled();

// Parses the field trial "WebRTC-Engine-IceLocalAddresses/<a>,<b>/" (addresses
// ICE may use).
std::vector<std::string> IceLocalAddressesFromFieldTrial();

// The addresses of every interface that is up, except loopback and IPv6
// link-local ones. Given to ICE explicitly because libnice, left to list them
// itself, skips interfaces by name (veth*, docker*): a host reached only
// through such an interface (a container, a network namespace) would offer
// no candidate at all.
std::vector<std::string> HostAddressesForIce();

// A peer connection over one webrtcbin, or over the process's shared transport
// (see TransportSession): the path is chosen by the first description
// operation (a remote offer the shared transport can answer takes it, when
// the field trial allows; anything else builds the webrtcbin). Every public
// method runs on the signaling thread (BlockingCall from elsewhere); events
// of either path are posted there; the observer is called there only, and
// never after Close().
class PeerConnection : public PeerConnectionInterface {
 public:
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
  // Lets GStreamer callbacks reach the connection while it lives (signaling
  // thread only).
  struct Handle : public rtc::RefCountInterface {
    PeerConnection* pc = nullptr;
  };
  // One local track and how it is sent.
  struct Sender {
    rtc::scoped_refptr<RtpSender> sender;
    std::optional<int> mline;
    std::optional<NegotiatedCodec> codec;
    std::string msid_stream;  // the stream id signalled for this track
    gst::GRef<GstElement> appsrc;
    rtc::scoped_refptr<SharedVideoEncoder> video;
    // The source's shared audio stream, and this sender's output of it.
    std::shared_ptr<AudioSendStream> audio;
    AudioSendStream::OutputId audio_output = 0;
    // On the shared transport: the section's SSRC and the encoder's feed.
    uint32_t ssrc = 0;
    std::shared_ptr<EncodedFrameSubscriber> feed;
  };
  // One queued description operation: run() starts it and calls done when it
  // ended; fail() tells its observer it will never run (the connection closed).
  struct Operation {
    std::function<void(std::function<void()> done)> run;
    std::function<void(const RTCError& error)> fail;
  };

  bool Initialize(const RTCConfiguration& configuration, RTCError* error);
  // Builds the webrtcbin, unless a path was chosen already; binds the data
  // channels asked for so far. False when it cannot be built.
  bool EnsureWebRtcBin(std::string* error);
  WebRtcBinSession::Callbacks MakeCallbacks();
  bool negotiated_by_sender(const Sender& sender) const {
    return sender.appsrc || sender.ssrc != 0;
  }
  template <typename F>
  void Post(F&& task);
  // Post() for code that runs on GStreamer threads and may outlive the
  // connection: it needs only the handle and the thread.
  template <typename F>
  static void PostTo(rtc::Thread* thread,
                     rtc::scoped_refptr<Handle> handle,
                     F&& task);
  void FailPendingOperations();

  // Negotiation (peer_connection_sdp.cc).
  void ChainOperation(Operation operation);
  void RunNextOperation();
  void DoCreateOffer(
      rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
      const RTCOfferAnswerOptions& options,
      std::function<void()> done);
  void OfferToReceive(const RTCOfferAnswerOptions& options);
  void DoCreateAnswer(
      rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
      std::function<void()> done);
  void DoSetDescription(
      bool local,
      rtc::scoped_refptr<SetSessionDescriptionObserver> observer,
      std::unique_ptr<JsepSessionDescription> description,
      std::function<void()> done);
  void OnDescriptionCreated(
      SdpType type,
      const rtc::scoped_refptr<CreateSessionDescriptionObserver>& observer,
      const std::optional<std::string>& sdp,
      const std::string& error);
  void AssignOfferedMLines(const SdpDocument& offer);
  void AddMsidLines(SdpDocument* document) const;
  std::optional<std::string> CheckDescriptionState(bool local,
                                                   SdpType type) const;
  void PrepareForRemoteOffer(const SdpDocument& offer);
  // Runs next once every video sender's already encoded stream is known, or
  // at the deadline; at once when the encoders are not pass-through ones.
  void AwaitForwardedStreams(int64_t deadline_ms, std::function<void()> next);
  // What is known of the already encoded stream a video sender forwards.
  std::optional<EncodedStreamInfo> ForwardedStream(const Sender& sender) const;
  // The msid stream id signalled for a sender's track.
  std::string MsidStreamOf(const Sender& sender) const;
  bool AddSendBranch(Sender& sender,
                     const NegotiatedCodec& codec,
                     GstWebRTCRTPTransceiverDirection direction);
  void ApplyDescription(bool local,
                        std::unique_ptr<JsepSessionDescription> description);
  void UpdateRemoteStreams(const SdpDocument& remote);
  void ChangeSignalingState(SignalingState state);
  void NoteNegotiationNeeded();

  // Events from GStreamer, on the signaling thread.
  void OnIceCandidate(int mline, const std::string& text);
  void OnIceGatheringState(int gst_state);
  void OnIceConnectionState(int gst_state);
  void OnConnectionState(int gst_state);
  void OnRemoteDataChannel(gst::GRef<GstWebRTCDataChannel> channel);
  void OnRtcpTimeout();
  // The media path broke (a pipeline error, a send branch that cannot be
  // built): the connection fails, as when ICE fails, so that its owner hangs
  // it up.
  void FailConnection(const std::string& reason);
  void SetIceConnectionState(IceConnectionState state);
  void SetConnectionState(PeerConnectionState state);

  // The shared transport's path (peer_connection_transport.cc).
  // Chooses it for this remote offer when it may and can.
  bool TryTransportForOffer(const SdpDocument& offer);
  TransportSession::Events MakeTransportEvents();
  void AssignTransportTracks(const SdpDocument& offer);
  void DoSetTransportDescription(
      bool local,
      rtc::scoped_refptr<SetSessionDescriptionObserver> observer,
      std::unique_ptr<JsepSessionDescription> description,
      std::function<void()> done);
  void DeliverTransportCandidates();
  void OnTransportState(TransportConnection::State state);
  void OnTransportIceState(IceLiteAgent::State state);
  void OnTransportKeyFrameRequest(uint32_t ssrc);
  void WatchPeerSilence();
  void StartTransportSending(Sender& sender);
  void AddTransportStats(RTCStatsReport* report, int64_t now_us) const;

  void StartSending();
  void StopSending(Sender& sender);
  EncoderBitrates encoder_bitrates() const;

  const rtc::scoped_refptr<PeerConnectionContext> context_;
  rtc::Thread* const signaling_thread_;
  const std::string
      tag_;  // "[pc N] ", the start of this connection's log lines
  const rtc::scoped_refptr<Handle> handle_;

  // Signaling thread.
  PeerConnectionObserver* observer_;
  bool closed_ = false;
  std::unique_ptr<ReceiveStreams> receive_streams_;  // outlives session_
  std::unique_ptr<WebRtcBinSession> session_;
  std::unique_ptr<TransportSession> transport_;
  // Kept until the path is chosen.
  WebRtcBinSession::Config webrtcbin_config_;
  std::vector<rtc::scoped_refptr<PendingDataChannel>> pending_channels_;
  int min_port_ = 0;
  int max_port_ = 65535;
  bool watching_silence_ = false;
  bool receive_video_offered_ = false;
  bool receive_audio_offered_ = false;
  SignalingState signaling_state_ = kStable;
  IceConnectionState ice_connection_state_ = kIceConnectionNew;
  PeerConnectionState connection_state_ = PeerConnectionState::kNew;
  IceGatheringState gathering_state_ = kIceGatheringNew;
  std::vector<Sender> senders_;
  std::vector<rtc::scoped_refptr<RtpReceiver>> receivers_;
  std::vector<rtc::scoped_refptr<DataChannel>> data_channels_;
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
  BitrateSettings bitrate_;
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

// Holds a value whose last release must happen on one thread: GStreamer calls
// back and frees its closures on its own threads, and an observer released
// there may take the last reference to the connection with it, whose Close()
// then waits for the very thread it runs on.
template <typename T>
std::shared_ptr<T> ReleasedOn(rtc::Thread* thread, T value) {
  return std::shared_ptr<T>(new T(std::move(value)), [thread](T* held) {
    std::unique_ptr<T> owned(held);
    if (!thread->IsCurrent())
      thread->PostTask([owned = std::move(owned)] {});
  });
}

}  // namespace webrtc::internal
