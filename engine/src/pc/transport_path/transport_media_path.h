#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "pc/media_path.h"
#include "pc/pending_data_channel.h"
#include "pc/transport_path/transport_session.h"
#include "pc/pipeline_path/webrtcbin_session.h"

namespace webrtc::internal {

// A connection's media over the process's shared transport (one socket loop
// for every viewer): ICE lite, DTLS, SCTP and RTP of the transport, the
// shared encoders' payloads and the audio packets handed straight to it. It
// serves receive-only peers on host (or one-to-one NAT) addresses, one
// BUNDLE group with rtcp-mux: it answers one offer of the peer, or makes one
// offer and takes its answer; no renegotiation.
class TransportMediaPath : public MediaPath {
 public:
  // The path answering `offer`, or null when the shared transport cannot or
  // may not (the reason is logged).
  static std::unique_ptr<TransportMediaPath> CreateForOffer(
      MediaPathHost& host,
      const rtc::scoped_refptr<PeerConnectionContext>& context,
      const WebRtcBinSession::Config& config,
      const SdpDocument& offer);
  // The path for an offer of ours, or null when the shared transport may not
  // carry it: the connection asks to receive media, or cannot use the
  // transport (the reason is logged).
  static std::unique_ptr<TransportMediaPath> CreateForOwnOffer(
      MediaPathHost& host,
      const rtc::scoped_refptr<PeerConnectionContext>& context,
      const WebRtcBinSession::Config& config,
      const RTCOfferAnswerOptions& options);
  ~TransportMediaPath() override;

  void CreateOffer(const RTCOfferAnswerOptions& options,
                   DescriptionDone done) override;
  void CreateAnswer(DescriptionDone done) override;
  void SetDescription(bool local,
                      const JsepSessionDescription& description,
                      SetDone done) override;
  void OnDescriptionApplied(bool local) override;
  void AddIceCandidate(int mline, const std::string& candidate) override;
  bool Carries(const LocalSender& sender) const override;
  void StartSending(LocalSender& sender) override;
  void StopSending(LocalSender& sender) override;
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label,
      const DataChannelInit& init) override;
  DataChannelCounts data_channel_counts() const override;
  void AddStats(RTCStatsReport* report, int64_t now_us) const override;
  int64_t LastHeardFromPeerMs() const override;
  void Close() override;

 private:
  // One sending track's stream on the transport.
  struct Stream {
    uint32_t ssrc = 0;
    std::shared_ptr<EncodedFrameSubscriber> feed;  // while sending video
  };

  explicit TransportMediaPath(MediaPathHost& host);
  // A path holding the shared transport, or null when this connection may
  // not use it or `refused` (which logs why) says so.
  static std::unique_ptr<TransportMediaPath> Make(
      MediaPathHost& host,
      const rtc::scoped_refptr<PeerConnectionContext>& context,
      const WebRtcBinSession::Config& config,
      const std::function<bool()>& refused);
  TransportSession::Events MakeEvents();
  void AssignTracks(const SdpDocument& offer);
  void OfferTracks();
  // Sends the track of `sender` in section `mline` of the offer or answer.
  void AddTrack(LocalSender& sender,
                int mline,
                const std::string& mid,
                const NegotiatedCodec& codec,
                std::optional<int> rtx_payload_type);
  void SetRemoteAnswer(const SdpDocument& answer, SetDone done);
  void DeliverCandidates();
  void OnState(TransportConnection::State state);
  void OnIceState(IceLiteAgent::State state);
  void OnKeyFrameRequest(uint32_t ssrc);

  MediaPathHost& host_;
  rtc::Thread* const signaling_thread_;
  // Until the session is made.
  std::shared_ptr<SharedTransport> transport_;
  std::unique_ptr<TransportSession> session_;
  std::map<const RtpSender*, Stream> streams_;
  // Of the local description: where its candidates are told.
  std::optional<int> first_open_section_;
  // Whose offer the session serves.
  bool own_offer_ = false;
  std::optional<std::string> offer_;  // ours, once made
  // Channels asked for before the answer, bound once it came.
  std::vector<rtc::scoped_refptr<PendingDataChannel>> pending_channels_;
  // Which descriptions are in force.
  bool local_set_ = false;
  bool remote_set_ = false;
  bool closed_ = false;
};

}  // namespace webrtc::internal
