// PeerConnection over the process's shared transport: it answers a remote
// offer with ICE lite, DTLS, SCTP and RTP of the transport, and feeds the
// shared encoders' frames and the audio packets straight to it.

#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>

#include "api/sequence_checker.h"
#include "pc/candidate_parser.h"
#include "pc/peer_connection.h"
#include "rtc_base/logging.h"
#include "transport/shared_transport.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/field_trial.h"

namespace webrtc::internal {
namespace {

// A connected peer that sends nothing at all (no RTCP, no consent checks)
// for this long is gone.
constexpr int64_t kPeerSilenceMs = 10'000;
// With a 10 s silence threshold checked every second, a silent peer is noticed between 10 and 11 s
// after its last packet.
constexpr TimeDelta kSilenceCheckInterval = TimeDelta::Seconds(1);
// A peer whose checks never come (it left before connecting, or cannot reach
// any of our addresses) fails after this long, as a full ICE agent's checks
// would.
constexpr TimeDelta kConnectTimeout = TimeDelta::Seconds(30);

// Only the exact lowercase names map to a media type; anything else, such as "application", is
// unsupported and gets no send track.
cricket::MediaType MediaTypeOfSection(const std::string& media) {
  if (media == "video")
    return cricket::MEDIA_TYPE_VIDEO;
  if (media == "audio")
    return cricket::MEDIA_TYPE_AUDIO;
  return cricket::MEDIA_TYPE_UNSUPPORTED;
}

// The direction is the offerer's own view, so sendrecv and recvonly mean the peer accepts media
// from us; sendonly and inactive sections get no track.
bool PeerReceivesOn(const SdpMediaSection& section) {
  const SdpDirection direction = section.Direction();
  return direction == SdpDirection::kSendRecv ||
         direction == SdpDirection::kRecvOnly;
}

// The offered RTX format that retransmits payload type `payload_type`.
std::optional<int> RtxPayloadTypeFor(const SdpMediaSection& section,
                                     int payload_type) {
  // The first rtx format whose apt equals the payload type as decimal text wins. Example: with
  // "a=fmtp:97 apt=96" and payload type 96 the result is 97; an apt written "096" does not match.
  for (const SdpCodec& codec : section.Codecs()) {
    if (strcasecmp(codec.name.c_str(), "rtx") != 0)
      continue;
    auto apt = codec.parameters.find("apt");
    if (apt != codec.parameters.end() &&
        apt->second == std::to_string(payload_type))
      return codec.payload_type;
  }
  return std::nullopt;
}

const char* TransportStateName(TransportConnection::State state) {
  switch (state) {
    case TransportConnection::State::kNew:
      return "new";
    case TransportConnection::State::kConnecting:
      return "connecting";
    case TransportConnection::State::kConnected:
      return "connected";
    case TransportConnection::State::kFailed:
      return "failed";
    case TransportConnection::State::kClosed:
      return "closed";
  }
  // Reached only for a value outside the enumerators; the empty name then goes into logs and
  // stats.
  return "";
}

}  // namespace

// On unless the trial is disabled; TryTransportForOffer also checks whether it is explicitly
// enabled, which lets the shared transport answer behind a NAT.
bool SharedTransportEnabled() {
  return !field_trial::IsDisabled("WebRTC-Engine-SharedTransport");
}

// Zero is drawn again, so the result is never 0; a failing RAND_bytes stops the process through
// RTC_CHECK. It supplies the SSRCs of tracks and of their retransmissions.
uint32_t RandomUint32() {
  uint32_t value = 0;
  while (value == 0) {
    RTC_CHECK(RAND_bytes(reinterpret_cast<unsigned char*>(&value),
                         sizeof(value)) == 1);
  }
  return value;
}

// One transport per context, made on first use under the mutex; later calls get it whatever ports
// and STUN servers they pass. A failed creation leaves it null, so the next call tries again.
std::shared_ptr<SharedTransport> PeerConnectionContext::shared_transport(
    int min_port,
    int max_port,
    const std::vector<StunServerAddress>& stun_servers) {
  MutexLock lock(&shared_transport_mutex_);
  if (shared_transport_)
    return shared_transport_;
  // Addresses from the field trial take precedence; the host's own addresses are used only when
  // the trial lists none.
  std::vector<std::string> addresses = IceLocalAddressesFromFieldTrial();
  if (addresses.empty())
    addresses = HostAddressesForIce();
  std::string error;
  shared_transport_ =
      CreateSharedTransport(addresses, min_port, max_port, stun_servers, &error);
  if (!shared_transport_) {
    RTC_LOG(LS_WARNING) << "The shared transport cannot be made (" << error
                        << "): webrtcbin answers";
  }
  return shared_transport_;
}

// Returns true only when a transport session now answers this offer; each false leaves the offer
// to webrtcbin. The tests run in order: trial, relay-only config, the offer itself, the shared
// transport, then the NAT test.
bool PeerConnection::TryTransportForOffer(const SdpDocument& offer) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!SharedTransportEnabled())
    return false;
  if (webrtcbin_config_.relay_only) {
    // Host candidates only: a connection that must be relayed keeps webrtcbin.
    RTC_LOG(LS_INFO) << tag_ << "Relay-only connection: webrtcbin answers it";
    return false;
  }
  if (std::optional<std::string> why = WhyTransportSessionCannotAnswer(offer)) {
    // Worth a warning: the trial asked for the shared transport.
    RTC_LOG(LS_WARNING) << tag_ << "The shared transport cannot answer this offer ("
                     << *why << "): webrtcbin answers it";
    return false;
  }
  std::vector<StunServerAddress> stun_servers;
  for (const GstIceServers::HostAndPort& server :
       webrtcbin_config_.ice_servers.stun_hosts) {
    stun_servers.push_back({server.host, static_cast<uint16_t>(server.port)});
  }
  std::shared_ptr<SharedTransport> transport =
      context_->shared_transport(min_port_, max_port_, stun_servers);
  if (!transport)
    return false;
  // Example: with the trial in its default state and a STUN server reporting another address,
  // webrtcbin answers; with the trial set to "Enabled" the shared transport answers anyway.
  if (!field_trial::IsEnabled("WebRTC-Engine-SharedTransport") &&
      !transport->reflexive_addresses().empty()) {
    // Behind a NAT, an ICE lite agent is reached only where the NAT lets in
    // datagrams from any peer; webrtcbin's checks open the way through the
    // others. "Enabled" says the NAT lets them in (a one-to-one NAT, a
    // forwarded port).
    RTC_LOG(LS_INFO) << tag_
                     << "Behind a NAT (the STUN servers see another address): "
                        "webrtcbin answers";
    return false;
  }
  // Routes the session's tasks to the signaling thread through this connection's handle.
  TransportSession::Post post = [thread = signaling_thread_,
                                 handle = handle_](std::function<void()> task) {
    PostTo(thread, handle,
           [task = std::move(task)](PeerConnection&) { task(); });
  };
  transport_ = CreateTransportSession(std::move(transport), offer,
                                      signaling_thread_, std::move(post),
                                      MakeTransportEvents());
  if (!transport_)
    return false;
  RTC_LOG(LS_INFO) << tag_ << "Answering over the shared transport";
  // Data channels created before the path was chosen are bound now to channels of the session, and
  // the pending list is left empty.
  std::vector<rtc::scoped_refptr<PendingDataChannel>> pending =
      std::move(pending_channels_);
  pending_channels_.clear();
  for (const auto& channel : pending)
    channel->Bind(transport_->CreateDataChannel(channel->label(),
                                                channel->init()));
  return true;
}

// The callbacks capture this; a peer BYE and every failure reported by the session go through
// FailConnection.
TransportSession::Events PeerConnection::MakeTransportEvents() {
  // They run in tasks posted to the signaling thread while the connection is
  // open.
  TransportSession::Events events;
  events.on_state = [this](TransportConnection::State state) {
    OnTransportState(state);
  };
  events.on_ice_state = [this](IceLiteAgent::State state) {
    OnTransportIceState(state);
  };
  events.on_key_frame_request = [this](uint32_t ssrc) {
    OnTransportKeyFrameRequest(ssrc);
  };
  events.on_peer_bye = [this] { FailConnection("the peer hung up"); };
  events.on_remote_channel =
      [this](rtc::scoped_refptr<DataChannelInterface> channel) {
        RTC_LOG(LS_INFO) << tag_ << "Data channel \"" << channel->label()
                         << "\" opened by the peer";
        if (observer_)
          observer_->OnDataChannel(channel);
      };
  return events;
}

// Each offered audio or video section the peer receives on takes the first sender of its type that
// has a track and no m-line yet. Example: sections audio(0), video(1), video(2) with one audio and
// one video sender give mlines 0 and 1, and section 2 gets nothing. A sender with no codec in
// common stays free for a later section of its type.
void PeerConnection::AssignTransportTracks(const SdpDocument& offer) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const std::vector<SdpVideoFormat> send_formats =
      context_->media_engine()->video_encoder_factory()->GetSupportedFormats();
  for (size_t index = 0; index < offer.media.size(); ++index) {
    const SdpMediaSection& section = offer.media[index];
    const cricket::MediaType type = MediaTypeOfSection(section.media);
    if (type == cricket::MEDIA_TYPE_UNSUPPORTED || section.IsRejected() ||
        !PeerReceivesOn(section)) {
      continue;
    }
    auto sender =
        std::find_if(senders_.begin(), senders_.end(), [type](const Sender& s) {
          return !s.mline && s.sender->media_type() == type &&
                 s.sender->track();
        });
    if (sender == senders_.end())
      continue;
    const bool video = type == cricket::MEDIA_TYPE_VIDEO;
    // Video codecs are chosen against the encoder factory's formats and the sender's forwarded
    // stream; audio only against the offer.
    std::optional<NegotiatedCodec> codec =
        video ? ChooseVideoSendCodec(section, send_formats,
                                     ForwardedStream(*sender))
              : ChooseAudioCodec(section);
    if (!codec) {
      RTC_LOG(LS_WARNING) << tag_ << "No codec in common with the peer for "
                          << section.media << " (m-line " << index << ")";
      continue;
    }
    // The m-line is set only after a codec is found, and it is what marks the sender as taken for
    // later sections.
    sender->mline = static_cast<int>(index);
    sender->codec = *codec;
    sender->ssrc = RandomUint32();
    sender->msid_stream = MsidStreamOf(*sender);
    TransportSession::Track track;
    track.mid = section.Mid();
    track.codec = *codec;
    track.ssrc = sender->ssrc;
    // An RTX payload type and SSRC are added only when the codec retransmits and the offer has an
    // rtx format for its payload type.
    if (codec->retransmission) {
      track.rtx_payload_type = RtxPayloadTypeFor(section, codec->payload_type);
      if (track.rtx_payload_type)
        track.rtx_ssrc = RandomUint32();
    }
    track.stream_id = sender->msid_stream;
    track.track_id = sender->sender->id();
    transport_->AddSendTrack(track);
    // Without a source no encoder is taken now; StartTransportSending tries again when sending
    // starts.
    if (video && !sender->video) {
      // The encoder gets ready while ICE and DTLS connect.
      auto* video_track =
          static_cast<VideoTrackInterface*>(sender->sender->track().get());
      if (video_track->GetSource()) {
        sender->video = context_->encoder_pool()->Acquire(
            rtc::scoped_refptr<VideoTrackSourceInterface>(
                video_track->GetSource()),
            codec->VideoFormat(), encoder_bitrates());
      }
    }
    RTC_LOG(LS_INFO) << tag_ << "Track " << sender->sender->id() << " sends "
                     << codec->name << " with payload type "
                     << codec->payload_type << " on the shared transport";
  }
}

// A remote offer assigns tracks before it is applied; a local answer starts the transport and arms
// the connect timer. The observer then hears of success unless the connection closed, and only
// after that do the candidates go out.
void PeerConnection::DoSetTransportDescription(
    bool local,
    rtc::scoped_refptr<SetSessionDescriptionObserver> observer,
    std::unique_ptr<JsepSessionDescription> description,
    std::function<void()> done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const SdpType type = description->GetType();
  const std::string prefix = std::string("Failed to set ") +
                             (local ? "local " : "remote ") +
                             SdpTypeToString(type) + " sdp: ";
  // The shared transport answers one offer of the peer; a new offer or an
  // answer of ours to anything else is not for it.
  const bool allowed = local ? type == SdpType::kAnswer
                             : type == SdpType::kOffer && !remote_description_;
  // Example: a second remote offer, a remote answer or a local offer each fail with
  // UNSUPPORTED_OPERATION, and the chain moves on through done.
  if (!allowed) {
    const std::string problem =
        "renegotiation is not supported on the shared transport";
    RTC_LOG(LS_WARNING) << tag_ << prefix << problem;
    if (observer)
      observer->OnFailure(
          RTCError(RTCErrorType::UNSUPPORTED_OPERATION, prefix + problem));
    done();
    return;
  }
  if (local) {
    transport_->Start();
    // The task goes through handle_, so it does nothing once the handle no longer points to a
    // connection, and also after close or once connected.
    signaling_thread_->PostDelayedTask(
        [handle = handle_] {
          PeerConnection* pc = handle->pc;
          if (pc && !pc->closed_ &&
              pc->connection_state_ != PeerConnectionState::kConnected) {
            pc->FailConnection("not connected " +
                               std::to_string(kConnectTimeout.ms() / 1000) +
                               " s after the answer");
          }
        },
        kConnectTimeout);
    ApplyDescription(true, std::move(description));
  } else {
    // Tracks are assigned before the description is applied and the signaling change is reported.
    AssignTransportTracks(description->document());
    ApplyDescription(false, std::move(description));
  }
  if (observer && !closed_)
    observer->OnSuccess();
  // Candidates follow OnSuccess, so the application hears of them only after its answer is set.
  if (local && !closed_)
    DeliverTransportCandidates();
  done();
}

// Every candidate line is credited to the first m-line that is not rejected; with none, only the
// two gathering states are reported.
void PeerConnection::DeliverTransportCandidates() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // The candidates are in the answer already (ICE lite gathers nothing); the
  // application still hears of each, as it would of gathered ones.
  const SdpDocument local = local_description_->document();
  std::optional<size_t> first;
  for (size_t index = 0; index < local.media.size() && !first; ++index) {
    if (!local.media[index].IsRejected())
      first = index;
  }
  OnIceGatheringState(1);  // gathering
  if (first) {
    const std::string mid = local.media[*first].Mid();
    for (const std::string& line : transport_->CandidateLines()) {
      std::string error;
      std::optional<cricket::Candidate> parsed = ParseCandidate(line, &error);
      if (!parsed) {
        RTC_LOG(LS_WARNING) << tag_ << "Own candidate does not parse ("
                            << error << "): " << line;
        continue;
      }
      JsepIceCandidate candidate(mid, static_cast<int>(*first),
                                 std::move(*parsed), line);
      if (!observer_)
        return;
      observer_->OnIceCandidate(&candidate);
    }
  }
  OnIceGatheringState(2);  // complete
}

// New is ignored. Connected first lifts the ICE state from new or checking to connected, then sets
// the connection state, then starts sending and the silence watch; closed_ is checked after each
// step that tells the observer.
void PeerConnection::OnTransportState(TransportConnection::State state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  RTC_LOG(LS_INFO) << tag_ << "Shared transport connection "
                   << TransportStateName(state);
  switch (state) {
    case TransportConnection::State::kNew:
      break;
    case TransportConnection::State::kConnecting:
      SetConnectionState(PeerConnectionState::kConnecting);
      break;
    case TransportConnection::State::kConnected:
      if (ice_connection_state_ == kIceConnectionNew ||
          ice_connection_state_ == kIceConnectionChecking) {
        SetIceConnectionState(kIceConnectionConnected);
      }
      // The application may close the connection from either event: then
      // nothing starts.
      if (closed_)
        break;
      SetConnectionState(PeerConnectionState::kConnected);
      if (closed_)
        break;
      StartSending();
      WatchPeerSilence();
      break;
    case TransportConnection::State::kFailed:
      FailConnection("ICE or DTLS failed on the shared transport");
      break;
    case TransportConnection::State::kClosed:
      // Our own Close() silences the connection first: this is the peer.
      FailConnection("the peer closed the connection");
      break;
  }
}

// New is ignored; lost consent fails the whole connection rather than only the ICE state.
void PeerConnection::OnTransportIceState(IceLiteAgent::State state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  switch (state) {
    case IceLiteAgent::State::kNew:
      break;
    case IceLiteAgent::State::kChecking:
      SetIceConnectionState(kIceConnectionChecking);
      break;
    case IceLiteAgent::State::kConnected:
      SetIceConnectionState(kIceConnectionConnected);
      break;
    case IceLiteAgent::State::kFailed:
      FailConnection("ICE consent lost");
      break;
    case IceLiteAgent::State::kClosed:
      SetIceConnectionState(kIceConnectionClosed);
      break;
  }
}

// Only the primary SSRC of senders with an encoder matches; a request for any other SSRC does
// nothing.
void PeerConnection::OnTransportKeyFrameRequest(uint32_t ssrc) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  for (Sender& sender : senders_) {
    if (sender.ssrc == ssrc && sender.video)
      sender.video->RequestKeyFrame();
  }
}

// A last-packet time of 0 means nothing has come yet, and silence is not judged then, which leaves
// a peer that never sent to the connect timeout. Example: last packet at 5000 ms and now 15000 ms
// gives 10000 ≥ 10000, so the peer is silent.
void PeerConnection::WatchPeerSilence() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!transport_ || closed_)
    return;
  const TransportConnection::Stats stats = transport_->GetStats();
  const int64_t now = rtc::TimeMillis();
  if (stats.last_packet_received_ms > 0 &&
      now - stats.last_packet_received_ms >= kPeerSilenceMs) {
    RTC_LOG(LS_WARNING) << tag_ << "Nothing from the peer for "
                        << now - stats.last_packet_received_ms << " ms";
    OnRtcpTimeout();
    return;
  }
  // At most one check is pending; the task clears the flag before calling again so that call can
  // arm the next one.
  if (watching_silence_)
    return;
  watching_silence_ = true;
  signaling_thread_->PostDelayedTask(
      [handle = handle_] {
        PeerConnection* pc = handle->pc;
        if (!pc || pc->closed_)
          return;
        pc->watching_silence_ = false;
        pc->WatchPeerSilence();
      },
      kSilenceCheckInterval);
}

// Video needs a source and an encoder, taken here if AssignTransportTracks could not; without
// either the sender sends nothing. Audio takes a shared stream for the track's source and adds an
// output to the transport's feed for the sender's SSRC, with a fresh random nonzero value.
void PeerConnection::StartTransportSending(Sender& sender) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  rtc::scoped_refptr<MediaStreamTrackInterface> track = sender.sender->track();
  if (sender.sender->media_type() == cricket::MEDIA_TYPE_VIDEO) {
    auto* video_track = static_cast<VideoTrackInterface*>(track.get());
    rtc::scoped_refptr<VideoTrackSourceInterface> source(
        video_track->GetSource());
    if (!source)
      return;
    if (!sender.video) {
      sender.video = context_->encoder_pool()->Acquire(
          source, sender.codec->VideoFormat(), encoder_bitrates());
    }
    if (!sender.video)
      return;
    // Subscribing asks the encoder for a key frame (a forwarder starts the
    // viewer from its cached group instead).
    sender.feed = transport_->VideoFeed(sender.ssrc);
    sender.video->AddSubscriber(sender.feed);
    return;
  }
  auto* audio_track = static_cast<AudioTrackInterface*>(track.get());
  sender.audio = context_->audio_streams()->Acquire(
      rtc::scoped_refptr<AudioSourceInterface>(audio_track->GetSource()));
  if (sender.audio) {
    sender.audio_output = sender.audio->AddOutput(
        transport_->AudioFeed(sender.ssrc), RandomUint32());
  }
}

// Adds one transport entry with the fixed id "T01", and a candidate-pair entry "CP01" only once a
// remote address is known; counters are written as decimal strings, dtlsState as the connection
// state's name and a missing local address as "".
void PeerConnection::AddTransportStats(RTCStatsReport* report,
                                       int64_t now_us) const {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!transport_)
    return;
  const TransportConnection::Stats stats = transport_->GetStats();
  auto transport = std::make_unique<RTCStats>("T01", "transport", now_us);
  transport->SetMember("dtlsState", TransportStateName(stats.state));
  transport->SetMember("iceState", std::string(AsString(ice_connection_state_)));
  transport->SetMember("bytesSent", std::to_string(stats.bytes_sent));
  transport->SetMember("bytesReceived", std::to_string(stats.bytes_received));
  transport->SetMember("packetsSent", std::to_string(stats.packets_sent));
  transport->SetMember("packetsReceived",
                       std::to_string(stats.packets_received));
  transport->SetMember("nackCount", std::to_string(stats.nacks_received));
  transport->SetMember("pliCount", std::to_string(stats.plis_received));
  transport->SetMember("firCount", std::to_string(stats.firs_received));
  transport->SetMember("retransmittedPacketsSent",
                       std::to_string(stats.retransmitted_packets));
  report->AddStats(std::move(transport));
  if (!stats.remote_address)
    return;
  auto pair = std::make_unique<RTCStats>("CP01", "candidate-pair", now_us);
  pair->SetMember("state", "succeeded");
  pair->SetMember("nominated", "true");
  pair->SetMember("localAddress", stats.local_address.value_or(""));
  pair->SetMember("remoteAddress", *stats.remote_address);
  pair->SetMember("bytesSent", std::to_string(stats.bytes_sent));
  pair->SetMember("bytesReceived", std::to_string(stats.bytes_received));
  report->AddStats(std::move(pair));
}

}  // namespace webrtc::internal
