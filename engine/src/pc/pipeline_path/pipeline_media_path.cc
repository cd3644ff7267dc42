/*
 * Runs a connection's media and data channels through a WebRtcBinSession, turning its
 * GStreamer-thread callbacks into tasks posted to the host's signaling thread. Offers and answers
 * come back through Deliver, which parses webrtcbin's SDP on that thread. Before a remote offer is
 * applied, PrepareForRemoteOffer binds local tracks to its sections and adds send branches or
 * receive-only transceivers. Send branches are kept in branches_ by sender, and StartSending
 * attaches a track's video or audio to its appsrc. Data channels from either side are held in
 * data_channels_ until they close, and the peer's count against a lifetime cap.
 */
#include "pc/pipeline_path/pipeline_media_path.h"

#include <algorithm>

#include "api/sequence_checker.h"
#include "pc/pipeline_path/bundle_credentials.h"
#include "rtc_base/logging.h"
#include "transport/data_channel_protocol.h"

namespace webrtc::internal {
namespace {

// Holds a value whose last release must happen on one thread: GStreamer calls
// back and frees its closures on its own threads, and an observer released
// there may take the last reference to the connection with it, whose Close()
// then waits for the very thread it runs on.
template <typename T>
std::shared_ptr<T> ReleasedOn(rtc::Thread* thread, T value) {
  // The deleter runs wherever the last copy goes. Off the signaling thread the value moves into a
  // posted task and is destroyed with that task on the thread; on the thread it is destroyed when
  // the deleter returns.
  return std::shared_ptr<T>(new T(std::move(value)), [thread](T* held) {
    std::unique_ptr<T> owned(held);
    if (!thread->IsCurrent())
      thread->PostTask([owned = std::move(owned)] {});
  });
}

}  // namespace

std::unique_ptr<PipelineMediaPath> PipelineMediaPath::Create(
    MediaPathHost& host,
    const rtc::scoped_refptr<PeerConnectionContext>& context,
    const WebRtcBinSession::Config& config,
    std::string* error) {
  // The path keeps no reference to the context: it may be freed last, on
  // the signaling thread that the context owns.
  std::unique_ptr<PipelineMediaPath> path(new PipelineMediaPath(
      host, context->media_engine()->video_decoder_factory()));
  // The session is built only after the path exists, because its callbacks capture the path and
  // its members. On failure the path is destroyed with a null session_, which the destructor
  // allows for.
  path->session_ =
      WebRtcBinSession::Create(config, path->MakeCallbacks(), error);
  if (!path->session_)
    return nullptr;
  return path;
}

PipelineMediaPath::PipelineMediaPath(MediaPathHost& host,
                                     VideoDecoderFactory* decoders)
    : host_(host),
      signaling_thread_(host.signaling_thread()),
      receive_streams_(std::make_unique<ReceiveStreams>(decoders)),
      waiting_messages_(new rtc::RefCountedObject<WaitingMessageBudget>(
          kMaxWaitingBytes)) {}

PipelineMediaPath::~PipelineMediaPath() {
  // Channels are detached before the session stops, as in Close(), so no channel reports a closure
  // to a path that is going away.
  for (const auto& channel : data_channels_)
    channel->Detach();
  if (session_)
    session_->Stop();
}

WebRtcBinSession::Callbacks PipelineMediaPath::MakeCallbacks() {
  // These run on GStreamer threads: copy and post.
  const MediaPathHost::Post post = host_.poster();
  // Only the poster and a pointer to the host are captured, so the host calls below run on the
  // signaling thread.
  MediaPathHost* host = &host_;
  WebRtcBinSession::Callbacks callbacks;
  callbacks.on_ice_candidate = [post, host](int mline, std::string candidate) {
    post([host, mline, candidate = std::move(candidate)] {
      host->OnLocalCandidate(mline, candidate);
    });
  };
  // GStreamer's ICE, connection and gathering states have the same values in
  // the same order.
  callbacks.on_ice_gathering_state = [post, host](int state) {
    post([host, state] {
      // Out-of-range values are clamped to the nearest end: a gathering state of 5 is reported as
      // 2, and -1 as 0.
      host->OnGatheringState(static_cast<MediaPathHost::IceGatheringState>(
          std::clamp(state, 0, 2)));
    });
  };
  callbacks.on_ice_connection_state = [post, host](int state) {
    post([host, state] {
      host->OnIceState(static_cast<MediaPathHost::IceConnectionState>(
          std::clamp(state, 0, 6)));
    });
  };
  callbacks.on_connection_state = [post, host](int state) {
    post([host, state] {
      host->OnConnectionState(static_cast<MediaPathHost::PeerConnectionState>(
          std::clamp(state, 0, 5)));
    });
  };
  // Captures the path itself. The destructor stops the session before the path's members are
  // destroyed.
  callbacks.on_data_channel = [this, post](
                                  gst::GRef<GstWebRTCDataChannel> channel) {
    // Connected at once so that nothing the peer sends is missed; announced on
    // the signaling thread.
    rtc::scoped_refptr<DataChannel> data_channel =
        WrapDataChannel(std::move(channel), false);
    post([this, data_channel] { OnRemoteDataChannel(data_channel); });
  };
  ReceiveStreams* receive_streams = receive_streams_.get();
  // Not posted: ReceiveStreams handles the pad on the streaming thread under its own mutex. It
  // outlives session_ because it is declared before it.
  callbacks.on_incoming_stream = [receive_streams](GstElement* pipeline,
                                                   GstPad* pad) {
    receive_streams->OnIncomingStream(pipeline, pad);
  };
  callbacks.on_peer_bye = [post, host] {
    post([host] { host->Fail("the peer hung up"); });
  };
  // RTCP time-outs stand in for the peer's silence, since LastHeardFromPeerMs has nothing to
  // report.
  callbacks.on_rtcp_timeout = [post, host] {
    post([host] { host->OnPeerSilent(); });
  };
  callbacks.on_error = [post, host](std::string message) {
    post([host, message = std::move(message)] {
      host->Fail("media pipeline error: " + message);
    });
  };
  return callbacks;
}

// `announced` is true for channels this side creates and false for the peer's. OnRemoteDataChannel
// announces the peer's only once it has been accepted and the host told.
rtc::scoped_refptr<DataChannel> PipelineMediaPath::WrapDataChannel(
    gst::GRef<GstWebRTCDataChannel> channel,
    bool announced) {
  // The channels tell the path only while it holds them: Close() detaches
  // them.
  return DataChannel::Create(
      std::move(channel), signaling_thread_, announced, waiting_messages_,
      [this](const DataChannel& closed) { ReleaseDataChannel(&closed); });
}

void PipelineMediaPath::OnRemoteDataChannel(
    rtc::scoped_refptr<DataChannel> channel) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // The count rises before any other check, so channels refused for their names also use up the
  // 256. The 257th channel the peer opens is refused and fails the connection.
  if (++peer_channels_over_life_ > kMaxPeerChannelsOverLife) {
    channel->Refuse();
    host_.Fail("the peer opened more than " +
               std::to_string(kMaxPeerChannelsOverLife) + " data channels");
    return;
  }
  if (!WithinChannelNameBounds(channel->label(), channel->protocol())) {
    RTC_LOG(LS_WARNING) << host_.tag()
                        << "Data channel of the peer refused: a label of "
                        << channel->label().size() << " bytes, a protocol of "
                        << channel->protocol().size() << " (at most "
                        << kMaxChannelLabelSize << " each)";
    channel->Refuse();
    return;
  }
  // Held so that ReleaseDataChannel can find it once it closes; refused channels are never held.
  data_channels_.push_back(channel);
  host_.OnRemoteDataChannel(channel);
  channel->Announce();
}

void PipelineMediaPath::ReleaseDataChannel(const DataChannel* channel) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  auto it = std::find_if(
      data_channels_.begin(), data_channels_.end(),
      [channel](const auto& held) { return held.get() == channel; });
  // A channel that is not held, such as one already released, is ignored.
  if (it == data_channels_.end())
    return;
  // A channel that closed before it ever opened counts in neither total of data_channel_counts.
  released_opened_channels_ += (*it)->has_opened();
  data_channels_.erase(it);
}

WebRtcBinSession::DescriptionDone PipelineMediaPath::Deliver(
    SdpType type,
    DescriptionDone done) {
  // The returned callback runs on a GStreamer thread. `done` is shared through ReleasedOn because
  // copies of this closure may be freed there.
  return [this, type, post = host_.poster(),
          done = ReleasedOn(signaling_thread_, std::move(done))](
             std::optional<std::string> sdp, std::string error) {
    post([this, type, done, sdp = std::move(sdp),
          error = std::move(error)]() mutable {
      // With no SDP from webrtcbin the document stays empty and webrtcbin's error is passed on.
      // With SDP that does not parse, it stays empty with whatever error Parse wrote.
      std::optional<SdpDocument> document;
      if (sdp)
        document = SdpDocument::Parse(*sdp, &error);
      // Offers record which m-section each sending track landed in before the caller sees the
      // offer.
      if (document && type == SdpType::kOffer)
        AssignOfferedMLines(*document);
      (*done)(std::move(document), error);
    });
  };
}

void PipelineMediaPath::CreateOffer(const RTCOfferAnswerOptions& options,
                                    DescriptionDone done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  LocalSenders& senders = host_.senders();
  // Each new track gets a transceiver offering the engine's codec for its kind.
  for (LocalSender& sender : senders.all()) {
    // Tracks that already have a branch, and senders with no track, are skipped, so a repeated
    // offer adds branches only for new tracks.
    if (HasBranch(sender) || !sender.sender->track())
      continue;
    std::optional<NegotiatedCodec> codec =
        senders.CodecToOffer(sender, host_.tag());
    if (!codec)
      continue;
    const int receive = sender.video_kind() ? options.offer_to_receive_video
                                            : options.offer_to_receive_audio;
    // An offer_to_receive value of 0 makes the section send-only; any other value, negative ones
    // included, makes it send-receive.
    AddSendBranch(sender, *codec,
                  receive == 0 ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
                               : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV);
  }
  // Runs after the loop, so tracks just given branches count as sending their kind.
  OfferToReceive(options);
  session_->CreateOffer(Deliver(SdpType::kOffer, std::move(done)));
}

void PipelineMediaPath::OfferToReceive(const RTCOfferAnswerOptions& options) {
  // Asked to receive a kind that no track sends: a receive-only section of
  // its own, once.
  const std::vector<LocalSender>& senders = host_.senders().all();
  auto sends = [&](cricket::MediaType type) {
    return std::any_of(senders.begin(), senders.end(),
                       [&](const LocalSender& s) {
                         return HasBranch(s) && s.sender->media_type() == type;
                       });
  };
  if (options.offer_to_receive_video > 0 && !receive_video_offered_ &&
      !sends(cricket::MEDIA_TYPE_VIDEO)) {
    // Without a receivable video codec nothing is added and the flag stays unset, so a later offer
    // tries again.
    if (std::optional<NegotiatedCodec> codec =
            OfferedVideoCodec(host_.senders().ReceiveFormats())) {
      session_->AddReceiveTransceiver(MediaKind::kVideo, {*codec});
      receive_video_offered_ = true;
    }
  }
  if (options.offer_to_receive_audio > 0 && !receive_audio_offered_ &&
      !sends(cricket::MEDIA_TYPE_AUDIO)) {
    session_->AddReceiveTransceiver(MediaKind::kAudio, {OfferedAudioCodec()});
    receive_audio_offered_ = true;
  }
}

void PipelineMediaPath::CreateAnswer(DescriptionDone done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  session_->CreateAnswer(Deliver(SdpType::kAnswer, std::move(done)));
}

void PipelineMediaPath::AssignOfferedMLines(const SdpDocument& offer) {
  // webrtcbin orders its m-sections as its transceivers were made: match
  // senders by kind.
  std::vector<LocalSender>& senders = host_.senders().all();
  // Each m-section in order takes the first sender of its kind that has a branch and no m-line
  // yet. Sections audio, video, video with senders video A, audio B, video C give B 0, A 1 and C
  // 2; a section no sender matches is left alone.
  for (size_t index = 0; index < offer.media.size(); ++index) {
    const cricket::MediaType type = MediaTypeOf(offer.media[index]);
    for (LocalSender& sender : senders) {
      if (sender.mline || !HasBranch(sender) ||
          sender.sender->media_type() != type)
        continue;
      sender.mline = static_cast<int>(index);
      break;
    }
  }
}

void PipelineMediaPath::SetDescription(
    bool local,
    const JsepSessionDescription& description,
    SetDone done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const SdpType type = description.GetType();
  const SdpDocument document = description.document();
  // Tracks are bound and transceivers added before webrtcbin is given the remote offer.
  if (!local && type == SdpType::kOffer)
    PrepareForRemoteOffer(document);
  std::string text;
  description.ToString(&text);
  // Only a remote description can be rewritten; a local one goes to webrtcbin as its own text.
  if (!local) {
    // webrtcbin takes the description as it is written; ours keeps the
    // peer's own text.
    SdpDocument shared = document;
    if (ShareBundleCredentials(&shared)) {
      RTC_LOG(LS_INFO) << host_.tag()
                       << "Bundled sections carry ICE credentials of their "
                          "own: the first section's serve the bundle";
      text = shared.ToString();
    }
  }
  session_->SetDescription(
      local, SdpTypeToString(type), text,
      [post = host_.poster(),
       done = ReleasedOn(signaling_thread_, std::move(done))](
          std::string error) {
        // An empty error string from webrtcbin means success; any text becomes an
        // INVALID_PARAMETER error.
        post([done, error] {
          (*done)(error.empty()
                      ? RTCError::OK()
                      : RTCError(RTCErrorType::INVALID_PARAMETER, error));
        });
      });
}

void PipelineMediaPath::PrepareForRemoteOffer(const SdpDocument& offer) {
  LocalSenders& senders = host_.senders();
  const std::vector<SdpVideoFormat> send_formats = senders.SendFormats();
  const std::vector<SdpVideoFormat> receive_formats = senders.ReceiveFormats();
  for (size_t index = 0; index < offer.media.size(); ++index) {
    const SdpMediaSection& section = offer.media[index];
    const cricket::MediaType type = MediaTypeOf(section);
    // Unsupported or rejected sections get neither a send branch nor a receive transceiver.
    if (type == cricket::MEDIA_TYPE_UNSUPPORTED || section.IsRejected())
      continue;
    const bool video = type == cricket::MEDIA_TYPE_VIDEO;
    const int mline = static_cast<int>(index);
    // A section already negotiated keeps its sender.
    if (std::any_of(senders.all().begin(), senders.all().end(),
                    [mline](const LocalSender& s) { return s.mline == mline; })) {
      continue;
    }
    // The first track of this kind not yet sent goes into the first section
    // that can take it.
    auto sender = std::find_if(
        senders.all().begin(), senders.all().end(), [&](const LocalSender& s) {
          // Only the first unbound, unsent sender of the section's kind that still has a track is
          // tried; other tracks of that kind wait for later sections.
          return !s.mline && !HasBranch(s) && s.sender->media_type() == type &&
                 s.sender->track();
        });
    // A sender is bound only when the peer receives. Otherwise, or when no codec matches, the
    // section may still get a receive-only transceiver below.
    if (sender != senders.all().end() && PeerReceives(section.Direction())) {
      std::optional<NegotiatedCodec> codec =
          video ? ChooseVideoSendCodec(section, send_formats,
                                       senders.ForwardedStream(*sender))
                : ChooseAudioCodec(section);
      if (codec) {
        sender->mline = mline;
        // A section the peer also sends on becomes send-receive; any other it receives on becomes
        // send-only.
        AddSendBranch(*sender, *codec,
                      section.Direction() == SdpDirection::kSendRecv
                          ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
                          : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY);
        continue;
      }
      RTC_LOG(LS_WARNING) << host_.tag()
                          << "No codec in common with the peer for "
                          << section.media << " (m-line " << index << ")";
    }
    // Video passes every receivable codec the section allows; audio passes at most the one chosen
    // codec.
    if (PeerSends(section.Direction())) {
      std::vector<NegotiatedCodec> codecs;
      if (video) {
        codecs = ChooseVideoReceiveCodecs(section, receive_formats);
      } else if (std::optional<NegotiatedCodec> audio =
                     ChooseAudioCodec(section)) {
        codecs.push_back(*audio);
      }
      session_->AddReceiveTransceiver(
          video ? MediaKind::kVideo : MediaKind::kAudio, codecs);
    }
  }
}

bool PipelineMediaPath::AddSendBranch(
    LocalSender& sender,
    const NegotiatedCodec& codec,
    GstWebRTCRTPTransceiverDirection direction) {
  LocalSenders& senders = host_.senders();
  const std::string stream_id = senders.MsidStreamOf(sender);
  // `sender` must be an element of senders.all(): its index comes from the vector's storage. The
  // key-frame request looks the sender up again by index and bounds-checks it on the signaling
  // thread instead of keeping a reference into the vector.
  const size_t index = static_cast<size_t>(&sender - senders.all().data());
  gst::GRef<GstElement> appsrc = session_->AddSendBranch(
      codec, direction, stream_id,
      [post = host_.poster(), senders = &senders, index] {
        post([senders, index] {
          if (index < senders->all().size() && senders->all()[index].video)
            senders->all()[index].video->RequestKeyFrame();
        });
      });
  if (!appsrc) {
    // Posted: the observer may close the connection from the failure, and
    // the description under way still uses the session.
    host_.poster()([host = &host_, name = codec.name] {
      host->Fail("cannot build the send branch for " + name);
    });
    return false;
  }
  // Keyed by the RtpSender, which HasBranch, Carries, StartSending and StopSending look up.
  branches_[sender.sender.get()] = std::move(appsrc);
  sender.codec = codec;
  sender.msid_stream = stream_id;
  // A forwarder of an already encoded stream (which cannot be asked for a key
  // frame) keeps the stream's group of pictures from now on, so that this
  // viewer starts at once; it may be there already. The branch subscribes
  // once connected.
  if (sender.video_kind())
    senders.PrepareVideo(sender, codec.VideoFormat());
  RTC_LOG(LS_INFO) << host_.tag() << "Track " << sender.sender->id()
                   << " sends " << codec.name << " with payload type "
                   << codec.payload_type;
  return true;
}

bool PipelineMediaPath::HasBranch(const LocalSender& sender) const {
  return branches_.count(sender.sender.get()) > 0;
}

void PipelineMediaPath::AddIceCandidate(int mline,
                                        const std::string& candidate) {
  session_->AddIceCandidate(mline, candidate);
}

bool PipelineMediaPath::Carries(const LocalSender& sender) const {
  return HasBranch(sender);
}

void PipelineMediaPath::StartSending(LocalSender& sender) {
  // at() has no fallback for a sender without a branch, so Carries(sender) must be true here.
  const gst::GRef<GstElement>& appsrc = branches_.at(sender.sender.get());
  if (sender.video)
    sender.video->AddSubscriber(appsrc);
  if (sender.audio)
    sender.audio_output = sender.audio->AddOutput(appsrc);
}

void PipelineMediaPath::StopSending(LocalSender& sender) {
  auto branch = branches_.find(sender.sender.get());
  // A sender without a branch is ignored; only a video subscription is removed here.
  if (sender.video && branch != branches_.end())
    sender.video->RemoveSubscriber(branch->second.get());
}

void PipelineMediaPath::ReceiveVideo(int mline,
                                     rtc::scoped_refptr<RemoteVideoSource> sink) {
  receive_streams_->SetVideoTarget(mline, std::move(sink));
}

void PipelineMediaPath::ReceiveAudio(int mline,
                                     rtc::scoped_refptr<FanOutAudioSource> sink) {
  receive_streams_->SetAudioTarget(mline, std::move(sink));
}

rtc::scoped_refptr<DataChannelInterface> PipelineMediaPath::CreateDataChannel(
    const std::string& label,
    const DataChannelInit& init) {
  // Null when webrtcbin does not create the channel. Otherwise the wrapped channel is created with
  // announced set and held until it closes.
  gst::GRef<GstWebRTCDataChannel> channel =
      session_->CreateDataChannel(label, init);
  if (!channel)
    return nullptr;
  rtc::scoped_refptr<DataChannel> data_channel =
      WrapDataChannel(std::move(channel), true);
  data_channels_.push_back(data_channel);
  // A new channel may need renegotiation, so the host is told.
  host_.NoteNegotiationNeeded();
  return data_channel;
}

MediaPath::DataChannelCounts PipelineMediaPath::data_channel_counts() const {
  DataChannelCounts counts;
  // Suppose 3 channels have opened and one has since closed and been released.
  // released_opened_channels_ is 1 and two held channels have opened, giving opened 3 and closed
  // 1.
  counts.closed = released_opened_channels_;
  counts.opened = released_opened_channels_ +
                  static_cast<int>(std::count_if(
                      data_channels_.begin(), data_channels_.end(),
                      [](const auto& channel) { return channel->has_opened(); }));
  return counts;
}

void PipelineMediaPath::AddStats(RTCStatsReport* /*report*/,
                                 int64_t /*now_us*/) const {}

int64_t PipelineMediaPath::LastHeardFromPeerMs() const {
  // webrtcbin's ICE agent keeps its consent checks and keep-alives to itself,
  // so a connection with nothing else to carry (data channels at rest) shows
  // no traffic here: the pipeline reports silence from its RTP sessions'
  // time-outs instead (on_rtcp_timeout).
  return 0;
}

void PipelineMediaPath::Close() {
  for (const auto& channel : data_channels_)
    channel->Detach();
  session_->Stop();
}

}  // namespace webrtc::internal
