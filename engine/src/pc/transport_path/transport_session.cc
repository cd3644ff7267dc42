/*
 * Implements TransportSession on top of a SharedTransport. A session either answers a peer's
 * offer, connecting at once from its constructor, or writes its own offer and connects only when
 * TakeAnswer accepts the answer. Connect turns the remote description into a TransportConnection
 * config. Send tracks are kept in tracks_ and become send streams once a connection exists, while
 * media feeds reach the connection through weak pointers. Connection callbacks never run session
 * code directly: each copies its arguments into a task handed to post_. Close, also run by the
 * destructor, acts only once.
 */
#include "pc/transport_path/transport_session.h"

#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <utility>

#include "pc/transport_path/transport_data_channel.h"
#include "pc/transport_path/transport_sdp.h"
#include "transport/data_channel_protocol.h"
#include "transport/shared_transport.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

// RTP video clock in ticks per second, used to turn frame times into RTP timestamps.
constexpr int kVideoClockRate = 90000;

// Hands a shared encoder's frames to one connection's stream.
class VideoFeedToConnection : public EncodedFrameSubscriber {
 public:
  // Holds the connection weakly, so a feed that outlives the connection drops frames rather than
  // keeping the connection alive.
  VideoFeedToConnection(std::weak_ptr<TransportConnection> connection,
                        uint32_t ssrc,
                        std::string payload_format)
      : connection_(std::move(connection)),
        ssrc_(ssrc),
        payload_format_(std::move(payload_format)) {}

  const std::string& payload_format() const override { return payload_format_; }

  void OnEncodedFrame(SharedRtpPayloads payloads,
                      bool /*key_frame*/,
                      int64_t timestamp_us) override {
    std::shared_ptr<TransportConnection> connection = connection_.lock();
    if (!connection)
      return;
    // 90 kHz from microseconds; the start is random (RFC 3550) and the
    // clock wraps.
    const auto ticks = static_cast<uint64_t>(timestamp_us) *
                       static_cast<uint64_t>(kVideoClockRate) / 1'000'000;
    // For example, 1,000,000 microseconds gives 90000 ticks. The cast keeps the low 32 bits, and
    // adding offset_ wraps modulo 2^32.
    connection->SendFrame(ssrc_, std::move(payloads),
                          static_cast<uint32_t>(ticks) + offset_);
  }

 private:
  const std::weak_ptr<TransportConnection> connection_;
  const uint32_t ssrc_;
  const std::string payload_format_;
  // Drawn once per feed, so each VideoFeed call starts its own timeline. RandomUint32 never yields
  // zero.
  const uint32_t offset_ = RandomUint32();
};

// Each character is picked from the 64-symbol alphabet by RandomUint32() % 64. RandomToken(16)
// gives the 16-character cname.
std::string RandomToken(size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string token;
  token.reserve(length);
  for (size_t i = 0; i < length; ++i)
    token.push_back(kAlphabet[RandomUint32() % 64]);
  return token;
}

class SharedTransportSession : public TransportSession {
 public:
  // Offering: the connection is made once the answer came.
  SharedTransportSession(std::shared_ptr<SharedTransport> transport,
                         bool data_channels,
                         rtc::Thread* signaling_thread,
                         Post post,
                         Events events)
      : transport_(std::move(transport)),
        signaling_thread_(signaling_thread),
        post_(std::move(post)),
        events_(std::move(events)),
        local_ice_(IceCredentials::Generate()),
        cname_(RandomToken(16)),
        offers_data_channels_(data_channels) {}

  // Answering the peer's offer.
  SharedTransportSession(std::shared_ptr<SharedTransport> transport,
                         const SdpDocument& offer,
                         rtc::Thread* signaling_thread,
                         Post post,
                         Events events)
      : SharedTransportSession(std::move(transport),
                               false,
                               signaling_thread,
                               std::move(post),
                               std::move(events)) {
    // offer_ is kept for CreateAnswer. This path never offers data channels itself, because the
    // delegated constructor is passed false; only the peer's data section turns them on in
    // Connect.
    offer_ = offer;
    Connect(ReadTransportOffer(offer));
  }

  // Close returns early the second time, so closing before destruction does not close twice.
  ~SharedTransportSession() override { Close(); }

  void AddSendTrack(const Track& track) override {
    TransportSendTrack sent;
    sent.mid = track.mid;
    sent.codec = track.codec;
    sent.ssrc = track.ssrc;
    // RTX is kept only when both its SSRC and its payload type are given; a half-given RTX is
    // dropped.
    if (track.rtx_ssrc && track.rtx_payload_type) {
      sent.rtx_ssrc = track.rtx_ssrc;
      sent.rtx_payload_type = track.rtx_payload_type;
    }
    sent.stream_id = track.stream_id;
    sent.track_id = track.track_id;
    // On the offering path there is no connection before the answer, so the track is only recorded
    // and TakeAnswer adds its stream later.
    if (connection_)
      AddSendStream(sent);
    tracks_.push_back(std::move(sent));
  }

  bool Sends(uint32_t ssrc) const override { return FindTrack(ssrc); }

  std::string CreateOffer() override {
    // The peer may check as soon as it has the offer, long before its
    // answer comes back to us.
    if (!offered_)
      offered_ = transport_->Offer(local_ice_);
    // Each call draws a new session id and refreshes the cached candidate lines.
    const TransportLocalParameters local = LocalParameters();
    std::optional<std::string> data_mid;
    if (offers_data_channels_)
      data_mid = std::to_string(tracks_.size());
    std::string text = BuildTransportOffer(local, tracks_, data_mid);
    std::string error;
    // Kept so TakeAnswer can check the answer against it. Text that fails to parse leaves an empty
    // document, and the error is dropped.
    offer_ = SdpDocument::Parse(text, &error).value_or(SdpDocument());
    return text;
  }

  std::optional<std::string> TakeAnswer(const SdpDocument& answer) override {
    // This also applies on the answering path, whose constructor has already connected.
    if (connection_)
      return "the answer came already";
    if (std::optional<std::string> why =
            WhyTransportCannotTakeAnswer(offer_, answer)) {
      return why;
    }
    // Connect must come first, because AddSendStream below uses connection_.
    Connect(ReadTransportOffer(answer));
    // A section the answer does not receive on carries nothing; a track
    // whose RTX format the answer left out is not repeated.
    std::vector<TransportSendTrack> sent;
    for (TransportSendTrack& track : tracks_) {
      // A track whose mid the answer lacks, or whose section the answer does not receive on, is
      // dropped from tracks_. Sends and VideoFeed then no longer find it.
      const std::optional<size_t> index = answer.FindMid(track.mid);
      if (!index || !TransportSendsOn(answer.media[*index], track))
        continue;
      const std::vector<SdpCodec> codecs = answer.media[*index].Codecs();
      // For example, if RTX payload type 97 is absent from the answer section's codecs, both RTX
      // fields are cleared before the stream is added.
      if (track.rtx_payload_type &&
          std::none_of(codecs.begin(), codecs.end(), [&](const SdpCodec& c) {
            return c.payload_type == *track.rtx_payload_type;
          })) {
        track.rtx_payload_type.reset();
        track.rtx_ssrc.reset();
      }
      AddSendStream(track);
      sent.push_back(std::move(track));
    }
    tracks_ = std::move(sent);
    return std::nullopt;
  }

  std::string CreateAnswer() override {
    // Answers the offer stored by the answering constructor, with a freshly drawn session id.
    return BuildTransportAnswer(offer_, LocalParameters(), tracks_);
  }

  void Start() override {
    // Does nothing before a connection exists or once already started.
    if (started_ || !connection_)
      return;
    started_ = true;
    connection_->Start();
  }

  std::vector<std::string> CandidateLines() const override {
    // Returns the lines cached by the last LocalParameters call. Before any such call, candidates
    // are read fresh each time and not cached.
    if (candidate_lines_)
      return *candidate_lines_;
    TransportLocalParameters local;
    SetCandidates(local);
    return TransportCandidateLines(local);
  }

  rtc::scoped_refptr<DataChannelInterface> CreateDataChannel(
      const std::string& label,
      const DataChannelInit& init) override {
    // Needs a connection whose peer has a data section, fewer than SctpAssociation::kMaxChannels
    // channels, and a label and protocol within bounds. Otherwise returns nullptr.
    if (!connection_ || !remote_.data_channel_mid ||
        channels_.size() >= SctpAssociation::kMaxChannels ||
        !WithinChannelNameBounds(label, init.protocol)) {
      return nullptr;
    }
    rtc::scoped_refptr<TransportDataChannel> channel =
        TransportDataChannel::Open(connection_, label, init, signaling_thread_);
    // One without a stream is closed from the start: nothing to keep.
    if (channel->stream_id())
      channels_[*channel->stream_id()] = channel;
    return channel;
  }

  std::vector<rtc::scoped_refptr<DataChannelInterface>> data_channels()
      const override {
    std::vector<rtc::scoped_refptr<DataChannelInterface>> channels;
    // The list comes out in std::map order, so it is sorted by stream id.
    for (const auto& [stream_id, channel] : channels_)
      channels.emplace_back(channel);
    return channels;
  }

  DataChannelCounts data_channel_counts() const override {
    return channel_counts_;
  }

  std::shared_ptr<EncodedFrameSubscriber> VideoFeed(uint32_t ssrc) override {
    const TransportSendTrack* track = FindTrack(ssrc);
    if (!track)
      return nullptr;
    // The weak pointer is taken from connection_ now, so a feed made before the connection exists
    // holds nothing and drops every frame.
    return std::make_shared<VideoFeedToConnection>(connection_, ssrc,
                                                   track->codec.name);
  }

  // The packets of the source's one audio encoder, shared by its viewers.
  AudioSendStream::PacketSink AudioFeed(uint32_t ssrc) override {
    // Uses the same weak capture as VideoFeed, but accepts any ssrc, not only a sent track's.
    return [connection = std::weak_ptr<TransportConnection>(connection_),
            ssrc](SharedRtpPayloads packet, uint32_t rtp_timestamp) {
      if (std::shared_ptr<TransportConnection> held = connection.lock())
        held->SendFrame(ssrc, std::move(packet), rtp_timestamp);
    };
  }

  TransportConnection::Stats GetStats() const override {
    // Returns default stats until a connection exists.
    return connection_ ? connection_->GetStats() : TransportConnection::Stats();
  }

  void Close() override {
    if (closed_)
      return;
    closed_ = true;
    // Drops the offered credentials held since CreateOffer.
    offered_.reset();
    if (connection_)
      connection_->Close();
    for (const auto& [stream_id, channel] : channels_) {
      // Only channels that had opened count as closed; the bool adds 0 or 1.
      channel_counts_.closed += channel->has_opened();
      channel->Detach();
    }
    // Tasks that run after this find no channel, and OnRemoteChannel returns early on closed_.
    channels_.clear();
  }

 private:
  void Connect(const TransportOfferInfo& remote) {
    remote_ = remote;
    TransportConnection::Config config;
    config.local_ice = local_ice_;
    config.remote_ice_ufrag = remote_.ice_ufrag;
    config.remote_ice_pwd = remote_.ice_pwd;
    // The DTLS role comes from the remote description.
    config.dtls_role =
        remote_.we_are_dtls_client ? DtlsRole::kClient : DtlsRole::kServer;
    config.remote_fingerprint_algorithm = remote_.fingerprint_algorithm;
    config.remote_fingerprint = remote_.fingerprint;
    // Data channels are on exactly when the peer's description has a data section.
    config.data_channels = remote_.data_channel_mid.has_value();
    config.remote_sctp_port = remote_.remote_sctp_port;
    config.remote_max_message_size = remote_.remote_max_message_size;
    connection_ = transport_->CreateConnection(config, MakeCallbacks());
  }

  void AddSendStream(const TransportSendTrack& track) {
    TransportConnection::SendStreamConfig config;
    config.rtp.ssrc = track.ssrc;
    config.rtp.payload_type = static_cast<uint8_t>(track.codec.payload_type);
    config.rtp.clock_rate = track.codec.clock_rate;
    // Only audio streams ask for their first packet to be marked.
    config.rtp.mark_first_packet = track.codec.kind == MediaKind::kAudio;
    config.rtp.cname = cname_;
    // A history to answer NACKs from only when the peer will send them.
    config.rtp.nack = std::find(track.codec.feedback.begin(),
                                track.codec.feedback.end(),
                                "nack") != track.codec.feedback.end();
    // The same both-or-neither RTX rule as AddSendTrack, checked again because TakeAnswer may have
    // cleared the fields.
    if (track.rtx_ssrc && track.rtx_payload_type) {
      config.rtp.rtx_ssrc = track.rtx_ssrc;
      config.rtp.rtx_payload_type =
          static_cast<uint8_t>(*track.rtx_payload_type);
    }
    connection_->AddSendStream(config);
  }

  // Ours, for an offer or an answer; its candidates are told one by one once
  // it is applied.
  TransportLocalParameters LocalParameters() {
    TransportLocalParameters local;
    // Two random numbers are placed side by side, the second below 1,000,000: 123 and 4567 give
    // "1234567".
    local.session_id = std::to_string(RandomUint32()) +
                       std::to_string(RandomUint32() % 1000000);
    local.ice_ufrag = local_ice_.ufrag;
    local.ice_pwd = local_ice_.pwd;
    const std::shared_ptr<const DtlsCertificate> certificate =
        transport_->certificate();
    local.fingerprint_algorithm = certificate->fingerprint_algorithm();
    local.fingerprint = certificate->fingerprint();
    local.cname = cname_;
    SetCandidates(local);
    // Caches the candidate lines as a side effect, which CandidateLines reads back.
    candidate_lines_ = TransportCandidateLines(local);
    return local;
  }

  const TransportSendTrack* FindTrack(uint32_t ssrc) const {
    const auto track = std::find_if(
        tracks_.begin(), tracks_.end(),
        [ssrc](const TransportSendTrack& t) { return t.ssrc == ssrc; });
    // Returns the first track with the SSRC, or nullptr.
    return track == tracks_.end() ? nullptr : &*track;
  }

  // The connection's callbacks run on the loop thread: they copy and post.
  TransportConnection::Callbacks MakeCallbacks() {
    TransportConnection::Callbacks callbacks;
    // Each task checks that the application set the event before calling it, so unset events are
    // skipped.
    callbacks.on_state = [this](TransportConnection::State state) {
      post_([this, state] {
        if (events_.on_state)
          events_.on_state(state);
      });
    };
    callbacks.on_ice_state = [this](IceLiteAgent::State state) {
      post_([this, state] {
        if (events_.on_ice_state)
          events_.on_ice_state(state);
      });
    };
    callbacks.on_key_frame_request = [this](uint32_t ssrc) {
      post_([this, ssrc] {
        if (events_.on_key_frame_request)
          events_.on_key_frame_request(ssrc);
      });
    };
    callbacks.on_peer_bye = [this] {
      post_([this] {
        if (events_.on_peer_bye)
          events_.on_peer_bye();
      });
    };
    callbacks.on_remote_channel = [this](uint16_t stream_id,
                                         const std::string& label,
                                         const DataChannelParameters& params) {
      post_([this, stream_id, label, params] {
        OnRemoteChannel(stream_id, label, params);
      });
    };
    callbacks.on_channel_open = [this](uint16_t stream_id) {
      post_([this, stream_id] {
        // An open for an unknown stream id is ignored.
        if (auto* channel = Find(stream_id))
          Open(*channel);
      });
    };
    // The connection reads no further than what waits here allows: the
    // message counts until its task ran (or was dropped with the session).
    callbacks.on_message = [this](uint16_t stream_id, bool binary,
                                  std::vector<uint8_t> data) {
      // data is moved into the task, not copied.
      post_([this, stream_id, binary, data = std::move(data)] {
        if (auto* channel = Find(stream_id))
          channel->OnMessage(binary, data);
        // Consumption is reported even when no channel takes the message, so those bytes still
        // count as read.
        connection_->DataMessageConsumed(data.size());
      });
    };
    callbacks.on_channel_closed = [this](uint16_t stream_id) {
      post_([this, stream_id] { OnChannelClosed(stream_id); });
    };
    return callbacks;
  }

  // The sockets, and what a NAT in front of them makes of them (this may
  // wait for the discovery the first time; see SharedTransport).
  void SetCandidates(TransportLocalParameters& local) const {
    // Adds one candidate per local socket address, and one per NAT mapping paired with the local
    // base it came from.
    for (const UdpAddress& address : transport_->local_addresses())
      local.candidates.push_back({address.ip(), address.port()});
    for (const ReflexiveAddressDiscovery::Mapping& mapping :
         transport_->reflexive_addresses()) {
      local.reflexive_candidates.push_back(
          {{mapping.mapped.ip(), mapping.mapped.port()},
           {mapping.base.ip(), mapping.base.port()}});
    }
  }

  TransportDataChannel* Find(uint16_t stream_id) const {
    auto it = channels_.find(stream_id);
    return it == channels_.end() ? nullptr : it->second.get();
  }

  void OnRemoteChannel(uint16_t stream_id,
                       const std::string& label,
                       const DataChannelParameters& parameters) {
    // A duplicate stream id, or a channel that arrives after Close, is ignored.
    if (closed_ || channels_.count(stream_id))
      return;
    rtc::scoped_refptr<TransportDataChannel> channel =
        TransportDataChannel::Accept(connection_, stream_id, label, parameters,
                                     signaling_thread_);
    // Stored before the event, so messages whose tasks run after this one find the channel.
    channels_[stream_id] = channel;
    if (events_.on_remote_channel)
      events_.on_remote_channel(channel);
    // The application hears it open once it could register its observer.
    if (!closed_)
      Open(*channel);
  }

  void Open(TransportDataChannel& channel) {
    const bool had_opened = channel.has_opened();
    channel.OnOpen();
    // Counted only on the change to opened: a second OnOpen adds nothing.
    channel_counts_.opened += !had_opened && channel.has_opened();
  }

  // Both directions are reset: the channel is released (the application may
  // still hold it, closed).
  void OnChannelClosed(uint16_t stream_id) {
    auto it = channels_.find(stream_id);
    if (it == channels_.end())
      return;
    // Moved out before the erase, so the channel stays alive through OnClosed even if the
    // application holds no reference to it.
    rtc::scoped_refptr<TransportDataChannel> channel = std::move(it->second);
    channels_.erase(it);
    // A channel that never opened is not counted as closed.
    channel_counts_.closed += channel->has_opened();
    channel->OnClosed();
  }

  const std::shared_ptr<SharedTransport> transport_;
  // The peer's offer, or our own.
  SdpDocument offer_;
  // What the peer's offer or answer says of its end.
  TransportOfferInfo remote_;
  rtc::Thread* const signaling_thread_;
  const Post post_;
  const Events events_;
  const IceCredentials local_ice_;
  const std::string cname_;
  // Our offer's credentials, whose checks the transport answers until the
  // connection starts.
  std::unique_ptr<SharedTransport::OfferedCredentials> offered_;
  std::shared_ptr<TransportConnection> connection_;
  std::vector<TransportSendTrack> tracks_;
  // The candidates of the answer made, told one by one once it is applied.
  std::optional<std::vector<std::string>> candidate_lines_;
  // The channels in use, by stream id; a closed one is released.
  std::map<uint16_t, rtc::scoped_refptr<TransportDataChannel>> channels_;
  DataChannelCounts channel_counts_;
  // Set by the offering constructor; false on the answering path.
  const bool offers_data_channels_ = false;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace

std::optional<std::string> WhyTransportSessionCannotAnswer(
    const SdpDocument& offer) {
  return WhyTransportCannotAnswer(offer);
}

std::shared_ptr<SharedTransport> CreateSharedTransport(
    const std::vector<std::string>& addresses,
    int min_port,
    int max_port,
    const std::vector<StunServerAddress>& stun_servers,
    std::string* error) {
  SharedTransport::Config config;
  config.addresses = addresses;
  config.stun_servers = stun_servers;
  config.min_port = min_port;
  config.max_port = max_port;
  return SharedTransport::Create(config, error);
}

std::unique_ptr<TransportSession> CreateOfferingTransportSession(
    std::shared_ptr<SharedTransport> transport,
    bool data_channels,
    rtc::Thread* signaling_thread,
    TransportSession::Post post,
    TransportSession::Events events) {
  // Offering path: there is no connection until TakeAnswer accepts an answer.
  return std::make_unique<SharedTransportSession>(
      std::move(transport), data_channels, signaling_thread, std::move(post),
      std::move(events));
}

std::unique_ptr<TransportSession> CreateTransportSession(
    std::shared_ptr<SharedTransport> transport,
    const SdpDocument& offer,
    rtc::Thread* signaling_thread,
    TransportSession::Post post,
    TransportSession::Events events) {
  // Answering path: the constructor connects from the offer at once.
  return std::make_unique<SharedTransportSession>(
      std::move(transport), offer, signaling_thread, std::move(post),
      std::move(events));
}

uint32_t RandomUint32() {
  uint32_t value = 0;
  // Zero is redrawn, so the result is never 0. RTC_CHECK stops the process if RAND_bytes fails.
  while (value == 0) {
    RTC_CHECK(RAND_bytes(reinterpret_cast<unsigned char*>(&value),
                         sizeof(value)) == 1);
  }
  return value;
}

}  // namespace webrtc::internal
