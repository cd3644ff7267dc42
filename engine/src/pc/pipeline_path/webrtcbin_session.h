#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "gst/gst_ref.h"
#include "gst/gst_signal.h"
#include "pc/codec_selection.h"
#include "pc/ice_server_parsing.h"
#include "rtc_base/event.h"
#include "transport/remote_ssrc_gate.h"

namespace webrtc::internal {

// One GStreamer pipeline around a webrtcbin: ICE set-up, descriptions,
// candidates, data channels and the send branches (appsrc ! payloader !
// webrtcbin).
//
// Created and driven on the signaling thread. The callbacks run on GStreamer
// threads and must only copy their arguments and post them on. Stop() (or
// destruction) disconnects every handler, takes the pipeline to NULL and waits
// for GStreamer's threads.
class WebRtcBinSession {
 public:
  struct Config {
    GstIceServers ice_servers;
    bool relay_only = false;
    int min_port = 0;
    int max_port = 65535;
    std::vector<std::string>
        local_addresses;  // restrict ICE gathering to these
  };

  struct Callbacks {
    std::function<void(int mline, std::string candidate)> on_ice_candidate;
    std::function<void(int gst_state)> on_ice_gathering_state;
    std::function<void(int gst_state)> on_ice_connection_state;
    std::function<void(int gst_state)> on_connection_state;
    std::function<void(gst::GRef<GstWebRTCDataChannel> channel)>
        on_data_channel;
    // A media stream from the peer: build its branch, synchronously, from the
    // pad.
    std::function<void(GstElement* pipeline, GstPad* pad)> on_incoming_stream;
    // RTCP from the peer stopped (rtpbin's source timeout).
    std::function<void()> on_rtcp_timeout;
    // The peer said goodbye (RTCP BYE): it hung up.
    std::function<void()> on_peer_bye;
    // A fatal error of the pipeline.
    std::function<void(std::string message)> on_error;
  };

  // Result of an asynchronous operation: an SDP text or an error text.
  using DescriptionDone =
      std::function<void(std::optional<std::string> sdp, std::string error)>;
  using SetDone = std::function<void(std::string error)>;

  static std::unique_ptr<WebRtcBinSession> Create(const Config& config,
                                                  Callbacks callbacks,
                                                  std::string* error);
  ~WebRtcBinSession();
  WebRtcBinSession(const WebRtcBinSession&) = delete;
  WebRtcBinSession& operator=(const WebRtcBinSession&) = delete;

  void Stop();

  void CreateOffer(DescriptionDone done);
  void CreateAnswer(DescriptionDone done);
  // type: "offer", "pranswer" or "answer".
  void SetDescription(bool local,
                      const std::string& type,
                      const std::string& sdp,
                      SetDone done);
  void AddIceCandidate(int mline, const std::string& candidate);
  gst::GRef<GstWebRTCDataChannel> CreateDataChannel(
      const std::string& label,
      const DataChannelInit& init);

  // appsrc ! payloader [! capssetter] ! webrtcbin, with the transceiver's
  // direction and codec preferences set; returns the appsrc.
  // on_key_frame_request runs on a streaming thread.
  gst::GRef<GstElement> AddSendBranch(
      const NegotiatedCodec& codec,
      GstWebRTCRTPTransceiverDirection direction,
      const std::string& stream_id,
      std::function<void()> on_key_frame_request);
  // A receive-only transceiver offering these codecs.
  void AddReceiveTransceiver(MediaKind kind,
                             const std::vector<NegotiatedCodec>& codecs);

  // What arrived from the peer on the ICE transport, and what of it was kept
  // from the SRTP decoder (see RemoteSsrcGate) and from the DTLS decoder
  // (records that prove nothing about their sender: see ScreenDtlsDatagram).
  struct PeerTraffic {
    uint64_t datagrams = 0;
    uint64_t refused = 0;
    uint64_t dtls_refused = 0;
    size_t learned_ssrcs = 0;
    size_t unconfirmed_ssrcs = 0;
  };
  PeerTraffic peer_traffic() const;

 private:
  WebRtcBinSession(Callbacks callbacks);
  bool Build(const Config& config, std::string* error);
  void ConnectSignals();
  void WatchTransportElement(GstElement* element);
  // Notes the time of every packet that the ICE transport's source passes on,
  // and drops those of SSRCs the gate refuses and forgeable DTLS records.
  void WatchPeerTraffic(GstElement* ice_source);
  // Tells the gate which SSRCs' packets came out of the SRTP decoder.
  void WatchDecodedTraffic(GstElement* srtp_decoder);
  // Streaming threads.
  bool AdmitFromPeer(GstBuffer* buffer);
  bool AdmitDtls(GstBuffer* buffer);
  GstPadProbeReturn FilterPeerTraffic(GstPadProbeInfo* info);
  void LearnDecoded(GstBuffer* buffer);

  Callbacks callbacks_;
  gst::GRef<GstElement> pipeline_;
  gst::GRef<GstElement> webrtcbin_;
  std::vector<gst::SignalConnection> signals_;
  std::vector<gulong> key_unit_probes_;
  std::atomic<bool> stopped_{
      false};  // read by the bus handler on GStreamer threads
  // When a packet from the peer last arrived (rtc::TimeMillis); 0 before.
  std::atomic<int64_t> peer_heard_at_ms_{0};
  mutable std::mutex peer_traffic_mutex_;
  RemoteSsrcGate remote_ssrcs_;  // the remote description names some
  PeerTraffic peer_traffic_;
  // Set by the bus handler when the end of stream reached every sink.
  rtc::Event drained_;
  // Whether webrtcbin ever reported the connection connected (GStreamer
  // threads write it, Stop() reads it).
  std::atomic<bool> connected_once_{false};
};

}  // namespace webrtc::internal
