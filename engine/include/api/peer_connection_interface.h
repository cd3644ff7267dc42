#pragma once

// Peer connections, their observer and their factory. Every method of a peer
// connection runs on the factory's signaling thread (callers elsewhere wait for
// it; calls made on that thread, for instance from inside an observer callback,
// run at once), and every observer is called there, one callback at a time, in
// the order of the events.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/candidate.h"
#include "api/data_channel_interface.h"
#include "api/jsep.h"
#include "api/media_stream_interface.h"
#include "api/rtc_error.h"
#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "api/rtp_transceiver_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "api/transport/bitrate_settings.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

enum class SdpSemantics {
  kPlanB_DEPRECATED,
  kPlanB = kPlanB_DEPRECATED,
  kUnifiedPlan
};

class PeerConnectionObserver;

class PeerConnectionInterface : public rtc::RefCountInterface {
 public:
  enum SignalingState {
    kStable,
    kHaveLocalOffer,
    kHaveLocalPrAnswer,
    kHaveRemoteOffer,
    kHaveRemotePrAnswer,
    kClosed,
  };
  static std::string_view AsString(SignalingState state);

  enum IceGatheringState {
    kIceGatheringNew,
    kIceGatheringGathering,
    kIceGatheringComplete
  };
  static std::string_view AsString(IceGatheringState state);

  enum class PeerConnectionState {
    kNew,
    kConnecting,
    kConnected,
    kDisconnected,
    kFailed,
    kClosed
  };
  static std::string_view AsString(PeerConnectionState state);

  enum IceConnectionState {
    kIceConnectionNew,
    kIceConnectionChecking,
    kIceConnectionConnected,
    kIceConnectionCompleted,
    kIceConnectionFailed,
    kIceConnectionDisconnected,
    kIceConnectionClosed,
    kIceConnectionMax,
  };
  static std::string_view AsString(IceConnectionState state);

  enum TlsCertPolicy { kTlsCertPolicySecure, kTlsCertPolicyInsecureNoCheck };

  struct IceServer {
    // Deprecated single url, used when urls is empty.
    std::string uri;
    std::vector<std::string> urls;
    std::string username;
    std::string password;
    TlsCertPolicy tls_cert_policy = kTlsCertPolicySecure;
    std::string hostname;
  };
  using IceServers = std::vector<IceServer>;

  enum IceTransportsType { kNone, kRelay, kNoHost, kAll };
  enum BundlePolicy {
    kBundlePolicyBalanced,
    kBundlePolicyMaxBundle,
    kBundlePolicyMaxCompat
  };
  enum RtcpMuxPolicy { kRtcpMuxPolicyNegotiate, kRtcpMuxPolicyRequire };
  enum TcpCandidatePolicy {
    kTcpCandidatePolicyEnabled,
    kTcpCandidatePolicyDisabled
  };

  struct PortAllocatorConfig {
    // 0 and 0 (or 0 and 65535) leave the choice of ports to the system.
    int min_port = 0;
    int max_port = 0;
    uint32_t flags = 0;
  };

  struct RTCConfiguration {
    IceServers servers;
    IceTransportsType type = kAll;
    BundlePolicy bundle_policy = kBundlePolicyBalanced;
    RtcpMuxPolicy rtcp_mux_policy = kRtcpMuxPolicyRequire;
    TcpCandidatePolicy tcp_candidate_policy = kTcpCandidatePolicyEnabled;
    SdpSemantics sdp_semantics = SdpSemantics::kUnifiedPlan;
    PortAllocatorConfig port_allocator_config;
  };

  struct RTCOfferAnswerOptions {
    static const int kUndefined = -1;
    static const int kMaxOfferToReceiveMedia = 1;
    static const int kOfferToReceiveMediaTrue = 1;

    RTCOfferAnswerOptions() = default;
    RTCOfferAnswerOptions(int receive_video,
                          int receive_audio,
                          bool detect_voice_activity,
                          bool restart_ice,
                          bool rtp_mux)
        : offer_to_receive_video(receive_video),
          offer_to_receive_audio(receive_audio),
          voice_activity_detection(detect_voice_activity),
          ice_restart(restart_ice),
          use_rtp_mux(rtp_mux) {}

    // 0 offers no receiving for that kind, 1 or more offers to receive it.
    int offer_to_receive_video = kUndefined;
    int offer_to_receive_audio = kUndefined;
    bool voice_activity_detection = true;
    bool ice_restart = false;
    bool use_rtp_mux = true;
    bool raw_packetization_for_video = false;
    int num_simulcast_layers = 1;
  };

  // One sender per track; errors: a track added twice, or a closed connection.
  virtual RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> AddTrack(
      rtc::scoped_refptr<MediaStreamTrackInterface> track,
      const std::vector<std::string>& stream_ids) = 0;
  virtual RTCError RemoveTrackOrError(
      rtc::scoped_refptr<RtpSenderInterface> sender) = 0;
  virtual std::vector<rtc::scoped_refptr<RtpSenderInterface>> GetSenders()
      const = 0;
  virtual std::vector<rtc::scoped_refptr<RtpReceiverInterface>> GetReceivers()
      const = 0;
  virtual std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>
  GetTransceivers() const = 0;

  virtual void GetStats(RTCStatsCollectorCallback* callback) = 0;

  virtual RTCErrorOr<rtc::scoped_refptr<DataChannelInterface>>
  CreateDataChannelOrError(const std::string& label,
                           const DataChannelInit* config) = 0;

  // The pending or else the current description, with the candidates gathered
  // so far; owned by the connection and valid until the next description of the
  // same side is set.
  virtual const SessionDescriptionInterface* local_description() const = 0;
  virtual const SessionDescriptionInterface* remote_description() const = 0;

  virtual void CreateOffer(CreateSessionDescriptionObserver* observer,
                           const RTCOfferAnswerOptions& options) = 0;
  virtual void CreateAnswer(CreateSessionDescriptionObserver* observer,
                            const RTCOfferAnswerOptions& options) = 0;
  // Both take ownership of the description.
  virtual void SetLocalDescription(SetSessionDescriptionObserver* observer,
                                   SessionDescriptionInterface* desc) = 0;
  virtual void SetRemoteDescription(SetSessionDescriptionObserver* observer,
                                    SessionDescriptionInterface* desc) = 0;

  // False without a remote description, for a media section that does not exist
  // or is rejected, and for a candidate that cannot be used.
  virtual bool AddIceCandidate(const IceCandidateInterface* candidate) = 0;

  virtual RTCError SetBitrate(const BitrateSettings& bitrate) = 0;

  virtual SignalingState signaling_state() = 0;
  virtual IceConnectionState ice_connection_state() = 0;
  virtual IceConnectionState standardized_ice_connection_state() = 0;
  virtual PeerConnectionState peer_connection_state() = 0;
  virtual IceGatheringState ice_gathering_state() = 0;

  // Ends the connection. The observer hears the closed ICE connection state and
  // the closed signaling state before this returns, and nothing afterwards.
  virtual void Close() = 0;

 protected:
  ~PeerConnectionInterface() override = default;
};

// Told about the events of one peer connection, on the signaling thread.
class PeerConnectionObserver {
 public:
  virtual ~PeerConnectionObserver() = default;

  virtual void OnSignalingChange(
      PeerConnectionInterface::SignalingState new_state) = 0;
  virtual void OnAddStream(
      rtc::scoped_refptr<MediaStreamInterface> /*stream*/) {}
  virtual void OnRemoveStream(
      rtc::scoped_refptr<MediaStreamInterface> /*stream*/) {}
  virtual void OnDataChannel(
      rtc::scoped_refptr<DataChannelInterface> data_channel) = 0;
  virtual void OnRenegotiationNeeded() {}
  virtual void OnNegotiationNeededEvent(uint32_t /*event_id*/) {}
  virtual void OnIceConnectionChange(
      PeerConnectionInterface::IceConnectionState /*new_state*/) {}
  virtual void OnStandardizedIceConnectionChange(
      PeerConnectionInterface::IceConnectionState /*new_state*/) {}
  virtual void OnConnectionChange(
      PeerConnectionInterface::PeerConnectionState /*new_state*/) {}
  virtual void OnIceGatheringChange(
      PeerConnectionInterface::IceGatheringState new_state) = 0;
  virtual void OnIceCandidate(const IceCandidateInterface* candidate) = 0;
  virtual void OnIceCandidateError(const std::string& /*address*/,
                                   int /*port*/,
                                   const std::string& /*url*/,
                                   int /*error_code*/,
                                   const std::string& /*error_text*/) {}
  virtual void OnIceCandidatesRemoved(
      const std::vector<cricket::Candidate>& /*candidates*/) {}
  virtual void OnIceConnectionReceivingChange(bool /*receiving*/) {}
  virtual void OnIceSelectedCandidatePairChanged() {}
  virtual void OnAddTrack(
      rtc::scoped_refptr<RtpReceiverInterface> /*receiver*/,
      const std::vector<
          rtc::scoped_refptr<MediaStreamInterface>>& /*streams*/) {}
  virtual void OnTrack(
      rtc::scoped_refptr<RtpTransceiverInterface> /*transceiver*/) {}
  virtual void OnRemoveTrack(
      rtc::scoped_refptr<RtpReceiverInterface> /*receiver*/) {}
  virtual void OnInterestingUsage(int /*usage_pattern*/) {}
};

// What a new peer connection needs besides its configuration: its observer (not
// owned, it must outlive the connection or see it closed).
struct PeerConnectionDependencies final {
  explicit PeerConnectionDependencies(PeerConnectionObserver* observer_in)
      : observer(observer_in) {}
  PeerConnectionDependencies(PeerConnectionDependencies&&) = default;
  PeerConnectionDependencies& operator=(PeerConnectionDependencies&&) = default;
  PeerConnectionDependencies(const PeerConnectionDependencies&) = delete;
  PeerConnectionDependencies& operator=(const PeerConnectionDependencies&) =
      delete;

  PeerConnectionObserver* observer = nullptr;
};

class PeerConnectionFactoryInterface : public rtc::RefCountInterface {
 public:
  virtual RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>>
  CreatePeerConnectionOrError(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      PeerConnectionDependencies dependencies) = 0;

  virtual rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(
      const std::string& stream_id) = 0;
  // A source fed by the audio device module's recording device.
  virtual rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(
      const cricket::AudioOptions& options) = 0;
  virtual rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(
      rtc::scoped_refptr<VideoTrackSourceInterface> source,
      std::string_view label) = 0;
  virtual rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(
      const std::string& label,
      AudioSourceInterface* source) = 0;

 protected:
  ~PeerConnectionFactoryInterface() override = default;
};

}  // namespace webrtc
