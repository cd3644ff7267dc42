/*
 * Runs one peer connection's media and data over the process's shared transport, in one of two
 * roles fixed by own_offer_: answering the peer's offer, or making one offer and taking its
 * answer. A TransportSession does the work: AddTrack registers each sending track with a random
 * SSRC kept in streams_ per sender, StartSending attaches encoder and audio feeds to that SSRC,
 * and MakeEvents routes the session's events back to the host. SetDescription admits exactly one
 * local and one remote description, in the order the role needs, and the session starts once both
 * are in force. Data channels asked for before an answer wait in pending_channels_ and are bound
 * when it arrives.
 */
#include "pc/transport_path/transport_media_path.h"

#include <strings.h>

#include <algorithm>

#include "api/sequence_checker.h"
#include "pc/peer_connection_context.h"
#include "rtc_base/logging.h"
#include "transport/shared_transport.h"

namespace webrtc::internal {
namespace {

// The offered RTX format that retransmits payload type `payload_type`.
std::optional<int> RtxPayloadTypeFor(const SdpMediaSection& section,
                                     int payload_type) {
  // Finds an rtx codec, named in any case, whose apt parameter names the payload type as decimal
  // text, e.g. apt=96 for payload_type 96.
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
  // Reached only for a value outside the enumerators.
  return "";
}

}  // namespace

TransportMediaPath::TransportMediaPath(MediaPathHost& host)
    : host_(host), signaling_thread_(host.signaling_thread()) {}

TransportMediaPath::~TransportMediaPath() {
  Close();
}

TransportSession::Events TransportMediaPath::MakeEvents() {
  // They run in tasks posted to the signaling thread while the connection is
  // open.
  TransportSession::Events events;
  events.on_state = [this](TransportConnection::State state) {
    OnState(state);
  };
  events.on_ice_state = [this](IceLiteAgent::State state) {
    OnIceState(state);
  };
  events.on_key_frame_request = [this](uint32_t ssrc) {
    OnKeyFrameRequest(ssrc);
  };
  // A peer's bye ends the whole connection through the host, the same way a transport failure
  // does.
  events.on_peer_bye = [this] { host_.Fail("the peer hung up"); };
  events.on_remote_channel =
      [this](rtc::scoped_refptr<DataChannelInterface> channel) {
        host_.OnRemoteDataChannel(channel);
      };
  return events;
}

void TransportMediaPath::CreateOffer(const RTCOfferAnswerOptions& /*options*/,
                                     DescriptionDone done) {
  // Only a path made for its own offer can offer, and never again once the answer is in force.
  if (!own_offer_) {
    done(std::nullopt, "the connection runs on the shared transport");
    return;
  }
  if (remote_set_) {
    done(std::nullopt,
         "renegotiation is not supported on the shared transport");
    return;
  }
  // transport_ is moved into the session here, so this branch runs once and later calls reparse
  // the cached offer_. Whether the offer carries a data section depends on pending_channels_ being
  // non-empty at this moment.
  if (!offer_) {
    // The tracks and channels asked for so far make the one offer.
    session_ = CreateOfferingTransportSession(
        std::move(transport_), !pending_channels_.empty(), signaling_thread_,
        host_.poster(), MakeEvents());
    OfferTracks();
    offer_ = session_->CreateOffer();
  }
  std::string error;
  // On a parse failure the offer is nullopt and done receives the parser's error text.
  std::optional<SdpDocument> offer = SdpDocument::Parse(*offer_, &error);
  done(std::move(offer), error);
}

void TransportMediaPath::OfferTracks() {
  LocalSenders& senders = host_.senders();
  int mline = 0;
  for (LocalSender& sender : senders.all()) {
    if (!sender.sender->track())
      continue;
    std::optional<NegotiatedCodec> codec =
        senders.CodecToOffer(sender, host_.tag());
    if (!codec)
      continue;
    // RTX on the payload type after the codec's.
    const std::optional<int> rtx_payload_type =
        codec->retransmission ? std::optional<int>(codec->payload_type + 1)
                              : std::nullopt;
    // Here the mid is the m-line index as text.
    AddTrack(sender, mline, std::to_string(mline), *codec, rtx_payload_type);
    ++mline;
  }
}

void TransportMediaPath::CreateAnswer(DescriptionDone done) {
  std::string error;
  // session_ is dereferenced unchecked, so it must already exist.
  std::optional<SdpDocument> answer =
      SdpDocument::Parse(session_->CreateAnswer(), &error);
  done(std::move(answer), error);
}

void TransportMediaPath::SetDescription(
    bool local,
    const JsepSessionDescription& description,
    SetDone done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const SdpType type = description.GetType();
  // The shared transport serves one offer, the peer's or its own, and its
  // answer; nothing after that.
  const SdpType ours = own_offer_ ? SdpType::kOffer : SdpType::kAnswer;
  const SdpType theirs = own_offer_ ? SdpType::kAnswer : SdpType::kOffer;
  // Offering: the local offer is accepted only after CreateOffer made offer_, and the remote
  // answer only after that. Answering: the remote offer comes first and the local answer after it.
  // Each side is set once; e.g. a second remote offer, or a local offer on an answering path, is
  // refused.
  const bool allowed =
      local ? type == ours && !local_set_ && (own_offer_ ? offer_.has_value() : remote_set_)
            : type == theirs && !remote_set_ && (!own_offer_ || local_set_);
  if (!allowed) {
    done(RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                  "renegotiation is not supported on the shared transport"));
    return;
  }
  if (local) {
    const SdpDocument& document = description.document();
    // Candidates are later reported on the first section that is not rejected; if every section is
    // rejected, none are reported.
    for (size_t index = 0; index < document.media.size() && !first_open_section_;
         ++index) {
      if (!document.media[index].IsRejected())
        first_open_section_ = static_cast<int>(index);
    }
    local_set_ = true;
    // Answering, the exchange is complete; offering, the answer starts it.
    if (!own_offer_)
      session_->Start();
  } else if (own_offer_) {
    // Returns early because SetRemoteAnswer calls done itself, with success or the session's
    // reason.
    SetRemoteAnswer(description.document(), std::move(done));
    return;
  } else {
    // Tracks are matched to the offer's sections now, before the local answer is made from them.
    AssignTracks(description.document());
    remote_set_ = true;
  }
  done(RTCError::OK());
}

void TransportMediaPath::SetRemoteAnswer(const SdpDocument& answer,
                                         SetDone done) {
  if (std::optional<std::string> why = session_->TakeAnswer(answer)) {
    // The offer stands (it holds the shared transport's credentials, so no
    // other path can serve this peer): an answer the transport can take may
    // still come, as after any refused description; the owner's own bound
    // on the exchange ends the connection otherwise.
    done(RTCError(RTCErrorType::UNSUPPORTED_OPERATION,
                  "the shared transport cannot take this answer (" + *why +
                      ")"));
    return;
  }
  // Reached only when the session took the answer: remote_set_ then refuses any further answer.
  remote_set_ = true;
  session_->Start();
  // Each waiting channel gets a real one from the session, now that the answer decides whether
  // data is carried.
  BindPendingChannels(pending_channels_, [this](const std::string& label,
                                                const DataChannelInit& init) {
    return session_->CreateDataChannel(label, init);
  });
  done(RTCError::OK());
}

void TransportMediaPath::OnDescriptionApplied(bool local) {
  // Candidates are told only after the local description is applied, never for the remote one.
  if (local)
    DeliverCandidates();
}

void TransportMediaPath::AssignTracks(const SdpDocument& offer) {
  LocalSenders& senders = host_.senders();
  const std::vector<SdpVideoFormat> send_formats = senders.SendFormats();
  for (size_t index = 0; index < offer.media.size(); ++index) {
    const SdpMediaSection& section = offer.media[index];
    const cricket::MediaType type = MediaTypeOf(section);
    // A section is skipped if its media is unsupported, it is rejected, or the peer does not
    // receive on it.
    if (type == cricket::MEDIA_TYPE_UNSUPPORTED || section.IsRejected() ||
        !PeerReceives(section.Direction())) {
      continue;
    }
    // Takes the first sender of the same kind that has a track and no m-line yet; AddTrack sets
    // mline, so one sender serves at most one section. With two video sections and one video
    // sender, only the first section gets it.
    auto sender = std::find_if(senders.all().begin(), senders.all().end(),
                               [type](const LocalSender& s) {
                                 return !s.mline &&
                                        s.sender->media_type() == type &&
                                        s.sender->track();
                               });
    if (sender == senders.all().end())
      continue;
    const bool video = type == cricket::MEDIA_TYPE_VIDEO;
    std::optional<NegotiatedCodec> codec =
        video ? ChooseVideoSendCodec(section, send_formats,
                                     senders.ForwardedStream(*sender))
              : ChooseAudioCodec(section);
    if (!codec) {
      RTC_LOG(LS_WARNING) << host_.tag()
                          << "No codec in common with the peer for "
                          << section.media << " (m-line " << index << ")";
      continue;
    }
    // The mid comes from the offer, and the RTX payload type is the one the offer pairs with the
    // codec, not codec + 1.
    AddTrack(*sender, static_cast<int>(index), section.Mid(), *codec,
             codec->retransmission
                 ? RtxPayloadTypeFor(section, codec->payload_type)
                 : std::nullopt);
  }
}

void TransportMediaPath::AddTrack(LocalSender& sender,
                                  int mline,
                                  const std::string& mid,
                                  const NegotiatedCodec& codec,
                                  std::optional<int> rtx_payload_type) {
  LocalSenders& senders = host_.senders();
  sender.mline = mline;
  sender.codec = codec;
  sender.msid_stream = senders.MsidStreamOf(sender);
  // streams_ is keyed by the sender, so StartSending, Carries and OnKeyFrameRequest can find this
  // SSRC later; an RTX stream gets its own random SSRC only when an RTX payload type exists.
  const uint32_t ssrc = RandomUint32();
  streams_[sender.sender.get()].ssrc = ssrc;
  TransportSession::Track track;
  track.mid = mid;
  track.codec = codec;
  track.ssrc = ssrc;
  track.rtx_payload_type = rtx_payload_type;
  if (rtx_payload_type)
    track.rtx_ssrc = RandomUint32();
  track.stream_id = sender.msid_stream;
  track.track_id = sender.sender->id();
  session_->AddSendTrack(track);
  // The encoder gets ready while ICE and DTLS connect.
  if (sender.video_kind())
    senders.PrepareVideo(sender, codec.VideoFormat());
  RTC_LOG(LS_INFO) << host_.tag() << "Track " << sender.sender->id()
                   << " sends " << codec.name << " with payload type "
                   << codec.payload_type << " on the shared transport";
}

void TransportMediaPath::DeliverCandidates() {
  // The candidates are in the description already (ICE lite gathers
  // nothing); the application still hears of each, as it would of gathered
  // ones, on the first open section.
  host_.OnGatheringState(PeerConnectionInterface::kIceGatheringGathering);
  if (first_open_section_) {
    for (const std::string& line : session_->CandidateLines()) {
      // closed_ is rechecked after each host call so that, once the path is closed, no further
      // candidate or completion is reported.
      if (closed_)
        return;
      host_.OnLocalCandidate(*first_open_section_, line);
    }
  }
  if (!closed_)
    host_.OnGatheringState(PeerConnectionInterface::kIceGatheringComplete);
}

void TransportMediaPath::OnState(TransportConnection::State state) {
  RTC_LOG(LS_INFO) << host_.tag() << "Shared transport connection "
                   << TransportStateName(state);
  switch (state) {
    case TransportConnection::State::kNew:
      // kNew is only logged; the host's state changes from kConnecting on.
      break;
    case TransportConnection::State::kConnecting:
      host_.OnConnectionState(PeerConnectionInterface::PeerConnectionState::
                                  kConnecting);
      break;
    case TransportConnection::State::kConnected:
      host_.OnConnectionState(
          PeerConnectionInterface::PeerConnectionState::kConnected);
      break;
    case TransportConnection::State::kFailed:
      host_.Fail("ICE or DTLS failed on the shared transport");
      break;
    case TransportConnection::State::kClosed:
      // Our own Close() silences the connection first: this is the peer.
      host_.Fail("the peer closed the connection");
      break;
  }
}

// Checking, connected and closed are passed to the host; a consent failure ends the connection
// instead.
void TransportMediaPath::OnIceState(IceLiteAgent::State state) {
  switch (state) {
    case IceLiteAgent::State::kNew:
      break;
    case IceLiteAgent::State::kChecking:
      host_.OnIceState(PeerConnectionInterface::kIceConnectionChecking);
      break;
    case IceLiteAgent::State::kConnected:
      host_.OnIceState(PeerConnectionInterface::kIceConnectionConnected);
      break;
    case IceLiteAgent::State::kFailed:
      host_.Fail("ICE consent lost");
      break;
    case IceLiteAgent::State::kClosed:
      host_.OnIceState(PeerConnectionInterface::kIceConnectionClosed);
      break;
  }
}

void TransportMediaPath::OnKeyFrameRequest(uint32_t ssrc) {
  // Scans every sender; a request for an unknown SSRC or one of an audio-only sender does nothing.
  for (LocalSender& sender : host_.senders().all()) {
    auto stream = streams_.find(sender.sender.get());
    if (stream != streams_.end() && stream->second.ssrc == ssrc &&
        sender.video) {
      sender.video->RequestKeyFrame();
    }
  }
}

void TransportMediaPath::AddIceCandidate(int /*mline*/,
                                         const std::string& /*candidate*/) {
  // ICE lite: the peer's checks find the transport, its candidates are not
  // needed.
}

bool TransportMediaPath::Carries(const LocalSender& sender) const {
  auto stream = streams_.find(sender.sender.get());
  // True only when the sender has a stream and the session still sends its SSRC.
  return stream != streams_.end() && session_->Sends(stream->second.ssrc);
}

void TransportMediaPath::StartSending(LocalSender& sender) {
  // Needs the stream AddTrack made for this sender; at() throws if there is none.
  Stream& stream = streams_.at(sender.sender.get());
  if (sender.video) {
    // Subscribing asks the encoder for a key frame (a forwarder starts the
    // viewer from its cached group instead).
    stream.feed = session_->VideoFeed(stream.ssrc);
    sender.video->AddSubscriber(stream.feed);
  }
  if (sender.audio) {
    sender.audio_output = sender.audio->AddOutput(
        session_->AudioFeed(stream.ssrc), RandomUint32());
  }
}

void TransportMediaPath::StopSending(LocalSender& sender) {
  auto stream = streams_.find(sender.sender.get());
  // Returns at once when no video feed was attached, e.g. for an audio-only sender.
  if (stream == streams_.end() || !stream->second.feed)
    return;
  if (sender.video)
    sender.video->RemoveSubscriber(stream->second.feed.get());
  stream->second.feed.reset();
}

rtc::scoped_refptr<DataChannelInterface> TransportMediaPath::CreateDataChannel(
    const std::string& label,
    const DataChannelInit& init) {
  // Only an offering path before its answer defers; otherwise session_ must already exist.
  if (own_offer_ && !remote_set_) {
    // Carried once the answer came, if it takes the data channel section.
    rtc::scoped_refptr<PendingDataChannel> pending(
        new rtc::RefCountedObject<PendingDataChannel>(label, init,
                                                      signaling_thread_));
    pending_channels_.push_back(pending);
    return pending;
  }
  return session_->CreateDataChannel(label, init);
}

MediaPath::DataChannelCounts TransportMediaPath::data_channel_counts() const {
  DataChannelCounts counts;
  // Zero counts until the session exists.
  if (session_) {
    const TransportSession::DataChannelCounts session =
        session_->data_channel_counts();
    counts.opened = session.opened;
    counts.closed = session.closed;
  }
  return counts;
}

void TransportMediaPath::AddStats(RTCStatsReport* report,
                                  int64_t now_us) const {
  if (!session_)
    return;
  const TransportConnection::Stats stats = session_->GetStats();
  // One transport entry and at most one candidate pair, with fixed ids; the pair appears only once
  // the peer's address is known, always as succeeded and nominated, with an empty local address if
  // none is known.
  auto transport = std::make_unique<RTCStats>("T01", "transport", now_us);
  transport->SetMember("dtlsState", TransportStateName(stats.state));
  transport->SetMember("iceState", std::string(PeerConnectionInterface::AsString(host_.ice_state())));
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

int64_t TransportMediaPath::LastHeardFromPeerMs() const {
  // Returns 0 before the session exists.
  return session_ ? session_->GetStats().last_packet_received_ms : 0;
}

void TransportMediaPath::Close() {
  // Idempotent, and also run by the destructor: pending channels are detached so their users see
  // them closed, then the session is closed.
  if (closed_)
    return;
  closed_ = true;
  for (const auto& channel : pending_channels_)
    channel->Detach();
  if (session_)
    session_->Close();
}

}  // namespace webrtc::internal
