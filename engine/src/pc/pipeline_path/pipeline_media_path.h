#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pc/pipeline_path/data_channel.h"
#include "pc/media_path.h"
#include "pc/pipeline_path/receive_streams.h"
#include "pc/pipeline_path/webrtcbin_session.h"

namespace webrtc::internal {

// A connection's media over a webrtcbin pipeline of its own: full ICE
// (candidates gathered, trickled both ways, relays), offers and answers by
// webrtcbin, send branches appsrc ! payloader ! webrtcbin, and what the peer
// sends decoded into the remote tracks. For what the shared transport cannot
// serve: a server behind a NAT, a peer that sends media, relay-only
// connections.
//
// Data channels: webrtcbin keeps every channel a connection ever had (about
// 78 KB each) until the pipeline goes, so the peer may open at most
// kMaxPeerChannelsOverLife over the connection's life (at most 20 MB): one
// more ends the connection, as a peer opening and closing channels would
// otherwise grow it without end. The peer's labels and protocols are bounded
// as on the shared transport (WithinChannelNameBounds). A closed channel is
// released.
class PipelineMediaPath : public MediaPath {
 public:
  static constexpr int kMaxPeerChannelsOverLife = 256;
  // What received messages of all the connection's channels may take while
  // they wait for the signaling thread (each channel: DataChannel's bound).
  static constexpr size_t kMaxWaitingBytes = 8 * 1024 * 1024;

  // Null (with the reason) when the pipeline cannot be built.
  static std::unique_ptr<PipelineMediaPath> Create(
      MediaPathHost& host,
      const rtc::scoped_refptr<PeerConnectionContext>& context,
      const WebRtcBinSession::Config& config,
      std::string* error);
  ~PipelineMediaPath() override;

  void CreateOffer(const RTCOfferAnswerOptions& options,
                   DescriptionDone done) override;
  void CreateAnswer(DescriptionDone done) override;
  void SetDescription(bool local,
                      const JsepSessionDescription& description,
                      SetDone done) override;
  void AddIceCandidate(int mline, const std::string& candidate) override;
  bool Carries(const LocalSender& sender) const override;
  void StartSending(LocalSender& sender) override;
  void StopSending(LocalSender& sender) override;
  void ReceiveVideo(int mline,
                    rtc::scoped_refptr<RemoteVideoSource> sink) override;
  void ReceiveAudio(int mline,
                    rtc::scoped_refptr<FanOutAudioSource> sink) override;
  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label,
      const DataChannelInit& init) override;
  DataChannelCounts data_channel_counts() const override;
  void AddStats(RTCStatsReport* report, int64_t now_us) const override;
  int64_t LastHeardFromPeerMs() const override;
  void Close() override;

 private:
  PipelineMediaPath(MediaPathHost& host, VideoDecoderFactory* decoders);
  WebRtcBinSession::Callbacks MakeCallbacks();
  // webrtcbin's result, parsed, on the signaling thread.
  WebRtcBinSession::DescriptionDone Deliver(SdpType type, DescriptionDone done);
  void OnRemoteDataChannel(rtc::scoped_refptr<DataChannel> channel);
  rtc::scoped_refptr<DataChannel> WrapDataChannel(
      gst::GRef<GstWebRTCDataChannel> channel,
      bool announced);
  // Signaling thread: a channel closed; forgets it.
  void ReleaseDataChannel(const DataChannel* channel);
  void OfferToReceive(const RTCOfferAnswerOptions& options);
  void PrepareForRemoteOffer(const SdpDocument& offer);
  void AssignOfferedMLines(const SdpDocument& offer);
  bool AddSendBranch(LocalSender& sender,
                     const NegotiatedCodec& codec,
                     GstWebRTCRTPTransceiverDirection direction);
  bool HasBranch(const LocalSender& sender) const;

  MediaPathHost& host_;
  rtc::Thread* const signaling_thread_;
  std::unique_ptr<ReceiveStreams> receive_streams_;  // outlives session_
  std::unique_ptr<WebRtcBinSession> session_;
  // Each sending track's appsrc, by its sender.
  std::map<const RtpSender*, gst::GRef<GstElement>> branches_;
  // The channels not closed yet.
  std::vector<rtc::scoped_refptr<DataChannel>> data_channels_;
  const rtc::scoped_refptr<WaitingMessageBudget> waiting_messages_;
  int peer_channels_over_life_ = 0;
  int released_opened_channels_ = 0;  // closed after they were open
  bool receive_video_offered_ = false;
  bool receive_audio_offered_ = false;
};

}  // namespace webrtc::internal
