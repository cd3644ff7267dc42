#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "api/data_channel_interface.h"
#include "api/peer_connection_interface.h"
#include "api/stats/rtc_stats_report.h"
#include "pc/audio_track.h"
#include "pc/jsep_session_description.h"
#include "pc/send/local_senders.h"
#include "pc/sdp_document.h"
#include "pc/video_track.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// What a media path tells its peer connection, and what it may use of it.
// Signaling thread only, except Post().
class MediaPathHost {
 public:
  using IceConnectionState = PeerConnectionInterface::IceConnectionState;
  using IceGatheringState = PeerConnectionInterface::IceGatheringState;
  using PeerConnectionState = PeerConnectionInterface::PeerConnectionState;

  // Runs the task on the signaling thread while the connection is open (any
  // thread; the task is dropped once it closed).
  using Post = std::function<void(std::function<void()> task)>;
  virtual Post poster() const = 0;
  virtual rtc::Thread* signaling_thread() const = 0;
  // "[pc N] ", the start of the connection's log lines.
  virtual const std::string& tag() const = 0;
  virtual LocalSenders& senders() = 0;
  virtual IceConnectionState ice_state() const = 0;

  // "candidate:..." of the local section `mline`.
  virtual void OnLocalCandidate(int mline, const std::string& candidate) = 0;
  virtual void OnGatheringState(IceGatheringState state) = 0;
  virtual void OnIceState(IceConnectionState state) = 0;
  virtual void OnConnectionState(PeerConnectionState state) = 0;
  virtual void OnRemoteDataChannel(
      rtc::scoped_refptr<DataChannelInterface> channel) = 0;
  // Nothing came from the peer for a while.
  virtual void OnPeerSilent() = 0;
  // The path broke (the peer hung up, a pipeline error): the connection
  // fails so that its owner hangs it up.
  virtual void Fail(const std::string& reason) = 0;
  virtual void NoteNegotiationNeeded() = 0;

 protected:
  ~MediaPathHost() = default;
};

// How one peer connection carries its media: a webrtcbin pipeline of its own
// (PipelineMediaPath) or the process's shared transport
// (TransportMediaPath). The connection chooses one when its first description
// is made or taken, and asks it for the rest; the rules on states, time-outs
// and hang-ups are the connection's. Signaling thread only; a `done` runs
// there, once, unless the connection closed meanwhile.
class MediaPath {
 public:
  using RTCOfferAnswerOptions = PeerConnectionInterface::RTCOfferAnswerOptions;
  // The description made, or why not.
  using DescriptionDone =
      std::function<void(std::optional<SdpDocument> sdp, std::string error)>;
  // OK once the description is in force; the connection then applies it.
  using SetDone = std::function<void(RTCError error)>;

  virtual ~MediaPath() = default;

  virtual void CreateOffer(const RTCOfferAnswerOptions& options,
                           DescriptionDone done) = 0;
  virtual void CreateAnswer(DescriptionDone done) = 0;
  // A description the signaling state allows.
  virtual void SetDescription(bool local,
                              const JsepSessionDescription& description,
                              SetDone done) = 0;
  // After the connection applied a description and told its observer.
  virtual void OnDescriptionApplied(bool /*local*/) {}
  virtual void AddIceCandidate(int mline, const std::string& candidate) = 0;

  // Whether the sender's track has a place in the negotiated media.
  virtual bool Carries(const LocalSender& sender) const = 0;
  // Connected: the sender's encoder or audio stream (prepared) feeds the
  // path; StopSending takes the path's sink away again.
  virtual void StartSending(LocalSender& sender) = 0;
  virtual void StopSending(LocalSender& sender) = 0;
  // Where the media the peer sends in section `mline` goes.
  virtual void ReceiveVideo(int /*mline*/,
                            rtc::scoped_refptr<RemoteVideoSource> /*sink*/) {}
  virtual void ReceiveAudio(int /*mline*/,
                            rtc::scoped_refptr<FanOutAudioSource> /*sink*/) {}

  // Null when the path cannot open one.
  virtual rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label,
      const DataChannelInit& init) = 0;
  struct DataChannelCounts {
    int opened = 0;  // channels of either side that got past "connecting"
    int closed = 0;  // of those, the ones the path counts closed since
  };
  virtual DataChannelCounts data_channel_counts() const = 0;
  virtual void AddStats(RTCStatsReport* report, int64_t now_us) const = 0;
  // When anything last came from the peer (rtc::TimeMillis); 0 before, and
  // always 0 for a path that cannot see everything the peer sends (it then
  // reports the peer's silence itself, through OnPeerSilent).
  virtual int64_t LastHeardFromPeerMs() const = 0;

  // Stops the media and the data channels; no event afterwards.
  virtual void Close() = 0;
};

}  // namespace webrtc::internal
