#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "pc/send/audio_send_stream.h"
#include "pc/codec_selection.h"
#include "pc/send/encoded_frame_subscriber.h"
#include "pc/sdp_document.h"
#include "rtc_base/thread.h"
#include "transport/reflexive_address_discovery.h"
#include "transport/transport_connection.h"

namespace webrtc::internal {

// A peer connection's session on the process's shared transport (one socket
// and one thread for every viewer): it answers a remote offer, or makes an
// offer and takes the answer, with ICE lite, DTLS, SCTP and RTP of its own.
// Signaling thread only, except the feeds.
class TransportSession {
 public:
  // One media section this connection sends on.
  struct Track {
    std::string mid;
    NegotiatedCodec codec;
    uint32_t ssrc = 0;
    std::optional<uint32_t> rtx_ssrc;
    std::optional<int> rtx_payload_type;
    std::string stream_id;
    std::string track_id;
  };
  // Runs a task on the signaling thread while the peer connection is open.
  using Post = std::function<void(std::function<void()> task)>;
  // On the signaling thread.
  struct Events {
    std::function<void(TransportConnection::State state)> on_state;
    std::function<void(IceLiteAgent::State state)> on_ice_state;
    std::function<void(uint32_t ssrc)> on_key_frame_request;
    std::function<void()> on_peer_bye;
    std::function<void(rtc::scoped_refptr<DataChannelInterface> channel)>
        on_remote_channel;
  };

  virtual ~TransportSession() = default;

  // Before CreateAnswer or CreateOffer: a section this connection sends on.
  virtual void AddSendTrack(const Track& track) = 0;
  // Whether the track of this SSRC is sent (the answer took it).
  virtual bool Sends(uint32_t ssrc) const = 0;
  virtual std::string CreateAnswer() = 0;
  // A session made for an offer: the offer, then the peer's answer to it,
  // which connects the session (why not, else).
  virtual std::string CreateOffer() = 0;
  virtual std::optional<std::string> TakeAnswer(const SdpDocument& answer) = 0;
  // Both descriptions are in force: the peer's checks are answered from now
  // on.
  virtual void Start() = 0;
  // The candidates of the answer ("candidate:...", host then
  // server-reflexive), for the application that signals them one by one.
  virtual std::vector<std::string> CandidateLines() const = 0;
  // Null when the offer had no m=application, or beyond the bounds of
  // channels (see SctpAssociation::kMaxChannels) and of their names.
  virtual rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label,
      const DataChannelInit& init) = 0;
  // The channels in use (closed ones are released); the counts stay.
  virtual std::vector<rtc::scoped_refptr<DataChannelInterface>> data_channels()
      const = 0;
  struct DataChannelCounts {
    int opened = 0;  // channels that reached "open"
    int closed = 0;  // of those, the ones that closed since
  };
  virtual DataChannelCounts data_channel_counts() const = 0;
  // What the shared encoder and the audio stream of a track hand their frames
  // to (any thread).
  virtual std::shared_ptr<EncodedFrameSubscriber> VideoFeed(uint32_t ssrc) = 0;
  virtual AudioSendStream::PacketSink AudioFeed(uint32_t ssrc) = 0;
  virtual TransportConnection::Stats GetStats() const = 0;
  // BYE, close_notify; the data channels close; no event afterwards.
  virtual void Close() = 0;
};

// Why the shared transport cannot answer this offer, or nothing when it can.
std::optional<std::string> WhyTransportSessionCannotAnswer(
    const SdpDocument& offer);

// The process's transport on these addresses and ports, asking these STUN
// servers for its server-reflexive addresses; null (with the reason) when it
// cannot be made.
std::shared_ptr<SharedTransport> CreateSharedTransport(
    const std::vector<std::string>& addresses,
    int min_port,
    int max_port,
    const std::vector<StunServerAddress>& stun_servers,
    std::string* error);

// A session answering `offer`, which WhyTransportSessionCannotAnswer
// accepted.
std::unique_ptr<TransportSession> CreateTransportSession(
    std::shared_ptr<SharedTransport> transport,
    const SdpDocument& offer,
    rtc::Thread* signaling_thread,
    TransportSession::Post post,
    TransportSession::Events events);

// A session that offers the tracks given to it (and a data channel section
// when asked), and connects once the answer came.
std::unique_ptr<TransportSession> CreateOfferingTransportSession(
    std::shared_ptr<SharedTransport> transport,
    bool data_channels,
    rtc::Thread* signaling_thread,
    TransportSession::Post post,
    TransportSession::Events events);

// A random non-zero 32-bit value (SSRCs, timestamps' starts).
uint32_t RandomUint32();

}  // namespace webrtc::internal
