// Offer/answer of PeerConnection: description operations run one after another
// (an operations chain), each to completion, on the signaling thread.

#include <set>

#include "pc/bundle_credentials.h"
#include "api/sequence_checker.h"
#include "pc/peer_connection.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

bool PeerSends(SdpDirection direction) {
  return direction == SdpDirection::kSendRecv ||
         direction == SdpDirection::kSendOnly;
}

bool PeerReceives(SdpDirection direction) {
  return direction == SdpDirection::kSendRecv ||
         direction == SdpDirection::kRecvOnly;
}

cricket::MediaType MediaTypeOf(const std::string& media) {
  if (media == "video")
    return cricket::MEDIA_TYPE_VIDEO;
  if (media == "audio")
    return cricket::MEDIA_TYPE_AUDIO;
  return cricket::MEDIA_TYPE_UNSUPPORTED;
}

std::unique_ptr<JsepSessionDescription> TakeJsep(
    SessionDescriptionInterface* desc) {
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  auto* jsep = dynamic_cast<JsepSessionDescription*>(owned.get());
  if (!jsep)
    return nullptr;
  owned.release();
  return std::unique_ptr<JsepSessionDescription>(jsep);
}

}  // namespace

namespace {

// How long an offer or answer for an already encoded stream waits for the
// stream's first parameter sets, which say its codec and profile.
constexpr int64_t kForwardedStreamWaitMs = 1500;
constexpr TimeDelta kForwardedStreamPoll = TimeDelta::Millis(20);

}  // namespace

void PeerConnection::ChainOperation(Operation operation) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  operations_.push_back(std::move(operation));
  if (!operation_running_)
    RunNextOperation();
}

void PeerConnection::RunNextOperation() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  fail_running_operation_ = nullptr;
  if (closed_ || operations_.empty()) {
    operation_running_ = false;
    return;
  }
  operation_running_ = true;
  Operation next = std::move(operations_.front());
  operations_.pop_front();
  fail_running_operation_ = std::move(next.fail);
  // The next operation starts from a fresh task, never inside an observer
  // callback.
  next.run([this] {
    // It has told its observer: Close() must not tell it again.
    fail_running_operation_ = nullptr;
    Post([](PeerConnection& pc) { pc.RunNextOperation(); });
  });
}

void PeerConnection::FailPendingOperations() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Every caller hears of its operation: the one under way will never see
  // its result (results are not delivered after Close), the queued ones never
  // start.
  const RTCError closed(RTCErrorType::INVALID_STATE,
                        "The peer connection was closed.");
  std::deque<Operation> queued = std::move(operations_);
  operations_.clear();
  if (auto fail = std::move(fail_running_operation_)) {
    fail_running_operation_ = nullptr;
    fail(closed);
  }
  for (Operation& operation : queued)
    operation.fail(closed);
  operation_running_ = false;
}

void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                 const RTCOfferAnswerOptions& options) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> held(observer);
  signaling_thread_->BlockingCall([&] {
    if (closed_) {
      if (held) {
        held->OnFailure(
            RTCError(RTCErrorType::INVALID_STATE,
                     "CreateOffer called when PeerConnection is closed."));
      }
      return;
    }
    ChainOperation(
        {[this, held, options](std::function<void()> done) {
           AwaitForwardedStreams(
               rtc::TimeMillis() + kForwardedStreamWaitMs,
               [this, held, options, done = std::move(done)]() mutable {
                 DoCreateOffer(held, options, std::move(done));
               });
         },
         [held](const RTCError& error) {
           if (held)
             held->OnFailure(error);
         }});
  });
}

void PeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer,
                                  const RTCOfferAnswerOptions& /*options*/) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> held(observer);
  signaling_thread_->BlockingCall([&] {
    if (closed_) {
      if (held) {
        held->OnFailure(
            RTCError(RTCErrorType::INVALID_STATE,
                     "CreateAnswer called when PeerConnection is closed."));
      }
      return;
    }
    ChainOperation({[this, held](std::function<void()> done) {
                      DoCreateAnswer(held, std::move(done));
                    },
                    [held](const RTCError& error) {
                      if (held)
                        held->OnFailure(error);
                    }});
  });
}

void PeerConnection::SetLocalDescription(
    SetSessionDescriptionObserver* observer,
    SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> held(observer);
  auto description =
      std::make_shared<std::unique_ptr<JsepSessionDescription>>(TakeJsep(desc));
  signaling_thread_->BlockingCall([&] {
    if (closed_ || !*description) {
      if (held) {
        held->OnFailure(
            RTCError(RTCErrorType::INVALID_PARAMETER,
                     closed_ ? "Failed to set local description: closed."
                             : "SessionDescription is NULL."));
      }
      return;
    }
    ChainOperation(
        {[this, held, description](std::function<void()> done) {
           DoSetDescription(true, held, std::move(*description),
                            std::move(done));
         },
         [held](const RTCError& error) {
           if (held)
             held->OnFailure(error);
         }});
  });
}

void PeerConnection::SetRemoteDescription(
    SetSessionDescriptionObserver* observer,
    SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> held(observer);
  auto description =
      std::make_shared<std::unique_ptr<JsepSessionDescription>>(TakeJsep(desc));
  signaling_thread_->BlockingCall([&] {
    if (closed_ || !*description) {
      if (held) {
        held->OnFailure(
            RTCError(RTCErrorType::INVALID_PARAMETER,
                     closed_ ? "Failed to set remote description: closed."
                             : "SessionDescription is NULL."));
      }
      return;
    }
    const bool offer = (*description)->GetType() == SdpType::kOffer;
    ChainOperation(
        {[this, held, description, offer](std::function<void()> done) {
           auto next = [this, held, description,
                        done = std::move(done)]() mutable {
             DoSetDescription(false, held, std::move(*description),
                              std::move(done));
           };
           if (!offer) {
             next();
             return;
           }
           // Closing meanwhile drops the wait; Close() tells the observer.
           AwaitForwardedStreams(rtc::TimeMillis() + kForwardedStreamWaitMs,
                                 std::move(next));
         },
         [held](const RTCError& error) {
           if (held)
             held->OnFailure(error);
         }});
  });
}

void PeerConnection::DoCreateOffer(
    rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
    const RTCOfferAnswerOptions& options,
    std::function<void()> done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (signaling_state_ != kStable && signaling_state_ != kHaveLocalOffer) {
    observer->OnFailure(
        RTCError(RTCErrorType::INVALID_STATE,
                 std::string("CreateOffer called in wrong state: ") +
                     std::string(AsString(signaling_state_))));
    done();
    return;
  }
  // Offers of ours are made by a webrtcbin.
  if (std::string error; !EnsureWebRtcBin(&error)) {
    observer->OnFailure(RTCError(RTCErrorType::INTERNAL_ERROR,
                                 "Failed to create offer: " + error));
    done();
    return;
  }
  // Each new track gets a transceiver offering the engine's codec for its kind.
  for (Sender& sender : senders_) {
    if (sender.appsrc || !sender.sender->track())
      continue;
    const bool video = sender.sender->media_type() == cricket::MEDIA_TYPE_VIDEO;
    std::optional<NegotiatedCodec> codec =
        video ? OfferedVideoCodec(context_->media_engine()
                                      ->video_encoder_factory()
                                      ->GetSupportedFormats(),
                                  ForwardedStream(sender))
              : std::optional<NegotiatedCodec>(OfferedAudioCodec());
    if (!codec) {
      RTC_LOG(LS_WARNING) << tag_ << "No codec to offer for track "
                          << sender.sender->id();
      continue;
    }
    const int receive =
        video ? options.offer_to_receive_video : options.offer_to_receive_audio;
    AddSendBranch(sender, *codec,
                  receive == 0 ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY
                               : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV);
  }
  OfferToReceive(options);
  session_->CreateOffer(
      [thread = signaling_thread_, handle = handle_,
       observer = ReleasedOn(signaling_thread_, observer),
       done = ReleasedOn(signaling_thread_, std::move(done))](
          std::optional<std::string> sdp, std::string error) {
        PostTo(thread, handle,
               [observer, done, sdp = std::move(sdp),
                error = std::move(error)](PeerConnection& pc) {
                 pc.OnDescriptionCreated(SdpType::kOffer, *observer, sdp,
                                         error);
                 (*done)();
               });
      });
}

void PeerConnection::OfferToReceive(const RTCOfferAnswerOptions& options) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Asked to receive a kind that no track sends: a receive-only section of
  // its own, once.
  auto sends = [this](cricket::MediaType type) {
    return std::any_of(senders_.begin(), senders_.end(), [type](const Sender& s) {
      return s.appsrc && s.sender->media_type() == type;
    });
  };
  if (options.offer_to_receive_video > 0 && !receive_video_offered_ &&
      !sends(cricket::MEDIA_TYPE_VIDEO)) {
    if (std::optional<NegotiatedCodec> codec =
            OfferedVideoCodec(context_->media_engine()
                                  ->video_decoder_factory()
                                  ->GetSupportedFormats())) {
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

void PeerConnection::DoCreateAnswer(
    rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
    std::function<void()> done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (signaling_state_ != kHaveRemoteOffer &&
      signaling_state_ != kHaveLocalPrAnswer) {
    observer->OnFailure(
        RTCError(RTCErrorType::INVALID_STATE,
                 "PeerConnection cannot create an answer in a state other than "
                 "have-remote-offer or have-local-pranswer."));
    done();
    return;
  }
  if (transport_) {
    OnDescriptionCreated(SdpType::kAnswer, observer, transport_->CreateAnswer(),
                         "");
    done();
    return;
  }
  session_->CreateAnswer(
      [thread = signaling_thread_, handle = handle_,
       observer = ReleasedOn(signaling_thread_, observer),
       done = ReleasedOn(signaling_thread_, std::move(done))](
          std::optional<std::string> sdp, std::string error) {
        PostTo(thread, handle,
               [observer, done, sdp = std::move(sdp),
                error = std::move(error)](PeerConnection& pc) {
                 pc.OnDescriptionCreated(SdpType::kAnswer, *observer, sdp,
                                         error);
                 (*done)();
               });
      });
}

void PeerConnection::OnDescriptionCreated(
    SdpType type,
    const rtc::scoped_refptr<CreateSessionDescriptionObserver>& observer,
    const std::optional<std::string>& sdp,
    const std::string& error) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const char* what = type == SdpType::kOffer ? "offer" : "answer";
  std::string reason = error;
  std::optional<SdpDocument> document;
  if (sdp)
    document = SdpDocument::Parse(*sdp, &reason);
  if (!document) {
    RTC_LOG(LS_ERROR) << tag_ << "Failed to create " << what << ": " << reason;
    observer->OnFailure(
        RTCError(RTCErrorType::INTERNAL_ERROR,
                 std::string("Failed to create ") + what + ": " + reason));
    return;
  }
  if (type == SdpType::kOffer)
    AssignOfferedMLines(*document);
  AddMsidLines(&*document);
  observer->OnSuccess(new JsepSessionDescription(type, std::move(*document)));
}

void PeerConnection::AssignOfferedMLines(const SdpDocument& offer) {
  // webrtcbin orders its m-sections as its transceivers were made: match
  // senders by kind.
  for (size_t index = 0; index < offer.media.size(); ++index) {
    const cricket::MediaType type = MediaTypeOf(offer.media[index].media);
    for (Sender& sender : senders_) {
      if (sender.mline || !sender.appsrc || sender.sender->media_type() != type)
        continue;
      sender.mline = static_cast<int>(index);
      break;
    }
  }
}

void PeerConnection::AddMsidLines(SdpDocument* document) const {
  // webrtcbin names the stream only once media flowed, and names the track
  // after its transceiver; the peer needs the stream now to group tracks, and
  // the track's own id (RFC 8830).
  for (const Sender& sender : senders_) {
    if (!sender.mline ||
        static_cast<size_t>(*sender.mline) >= document->media.size())
      continue;
    SdpMediaSection& section =
        document->media[static_cast<size_t>(*sender.mline)];
    if (section.Attribute("msid"))
      continue;
    const SdpDirection direction = section.Direction();
    if (direction != SdpDirection::kSendRecv &&
        direction != SdpDirection::kSendOnly)
      continue;
    const std::string msid = sender.msid_stream + " " + sender.sender->id();
    for (std::string& line : section.lines) {
      const size_t at = line.find(" msid:");
      if (line.starts_with("a=ssrc:") && at != std::string::npos)
        line = line.substr(0, at) + " msid:" + msid;
    }
    auto mid = std::find_if(
        section.lines.begin(), section.lines.end(),
        [](const std::string& line) { return line.starts_with("a=mid:"); });
    const std::string line = "a=msid:" + msid;
    section.lines.insert(
        mid == section.lines.end() ? section.lines.end() : mid + 1, line);
  }
}

std::optional<std::string> PeerConnection::CheckDescriptionState(
    bool local,
    SdpType type) const {
  const SignalingState state = signaling_state_;
  bool allowed = false;
  switch (type) {
    case SdpType::kOffer:
      allowed = state == kStable ||
                state == (local ? kHaveLocalOffer : kHaveRemoteOffer);
      break;
    case SdpType::kPrAnswer:
    case SdpType::kAnswer:
      allowed =
          local ? (state == kHaveRemoteOffer || state == kHaveLocalPrAnswer)
                : (state == kHaveLocalOffer || state == kHaveRemotePrAnswer);
      break;
    case SdpType::kRollback:
      return std::string("Rollback is not supported.");
  }
  if (allowed)
    return std::nullopt;
  return std::string("Called in wrong state: ") + std::string(AsString(state));
}

void PeerConnection::DoSetDescription(
    bool local,
    rtc::scoped_refptr<SetSessionDescriptionObserver> observer,
    std::unique_ptr<JsepSessionDescription> description,
    std::function<void()> done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const SdpType type = description->GetType();
  const std::string prefix = std::string("Failed to set ") +
                             (local ? "local " : "remote ") +
                             SdpTypeToString(type) + " sdp: ";
  if (std::optional<std::string> problem = CheckDescriptionState(local, type)) {
    RTC_LOG(LS_WARNING) << tag_ << prefix << *problem;
    if (observer)
      observer->OnFailure(
          RTCError(RTCErrorType::INVALID_STATE, prefix + *problem));
    done();
    return;
  }
  const SdpDocument document = description->document();
  if (!session_ && !transport_) {
    // The first description chooses the path.
    const bool transport =
        !local && type == SdpType::kOffer && TryTransportForOffer(document);
    std::string error;
    if (!transport && !EnsureWebRtcBin(&error)) {
      RTC_LOG(LS_ERROR) << tag_ << prefix << error;
      if (observer)
        observer->OnFailure(
            RTCError(RTCErrorType::INTERNAL_ERROR, prefix + error));
      done();
      return;
    }
  }
  if (transport_) {
    DoSetTransportDescription(local, std::move(observer),
                              std::move(description), std::move(done));
    return;
  }
  if (!local && type == SdpType::kOffer)
    PrepareForRemoteOffer(document);
  std::string text;
  description->ToString(&text);
  if (!local) {
    // webrtcbin takes the description as it is written; ours keeps the
    // peer's own text.
    SdpDocument shared = document;
    if (ShareBundleCredentials(&shared)) {
      RTC_LOG(LS_INFO) << tag_
                       << "Bundled sections carry ICE credentials of their "
                          "own: the first section's serve the bundle";
      text = shared.ToString();
    }
  }
  auto holder = ReleasedOn(signaling_thread_, std::move(description));
  session_->SetDescription(
      local, SdpTypeToString(type), text,
      [thread = signaling_thread_, handle = handle_, local,
       observer = ReleasedOn(signaling_thread_, observer), holder,
       done = ReleasedOn(signaling_thread_, std::move(done)),
       prefix](std::string error) {
        PostTo(thread, handle,
               [local, observer, holder, done, prefix,
                error](PeerConnection& pc) {
                 if (!error.empty()) {
                   RTC_LOG(LS_WARNING) << pc.tag_ << prefix << error;
                   if (*observer) {
                     (*observer)->OnFailure(RTCError(
                         RTCErrorType::INVALID_PARAMETER, prefix + error));
                   }
                 } else {
                   pc.ApplyDescription(local, std::move(*holder));
                   if (*observer && !pc.closed_)
                     (*observer)->OnSuccess();
                 }
                 (*done)();
               });
      });
}

void PeerConnection::PrepareForRemoteOffer(const SdpDocument& offer) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  VideoEncoderFactory* encoders =
      context_->media_engine()->video_encoder_factory();
  VideoDecoderFactory* decoders =
      context_->media_engine()->video_decoder_factory();
  const std::vector<SdpVideoFormat> send_formats =
      encoders->GetSupportedFormats();
  const std::vector<SdpVideoFormat> receive_formats =
      decoders->GetSupportedFormats();
  for (size_t index = 0; index < offer.media.size(); ++index) {
    const SdpMediaSection& section = offer.media[index];
    const cricket::MediaType type = MediaTypeOf(section.media);
    if (type == cricket::MEDIA_TYPE_UNSUPPORTED || section.IsRejected())
      continue;
    const bool video = type == cricket::MEDIA_TYPE_VIDEO;
    const int mline = static_cast<int>(index);
    // A section already negotiated keeps its sender.
    if (std::any_of(senders_.begin(), senders_.end(),
                    [mline](const Sender& s) { return s.mline == mline; })) {
      continue;
    }
    // The first track of this kind not yet sent goes into the first section
    // that can take it.
    auto sender =
        std::find_if(senders_.begin(), senders_.end(), [type](const Sender& s) {
          return !s.mline && !s.appsrc && s.sender->media_type() == type &&
                 s.sender->track();
        });
    if (sender != senders_.end() && PeerReceives(section.Direction())) {
      std::optional<NegotiatedCodec> codec =
          video ? ChooseVideoSendCodec(section, send_formats,
                                       ForwardedStream(*sender))
                : ChooseAudioCodec(section);
      if (codec) {
        sender->mline = mline;
        AddSendBranch(*sender, *codec,
                      section.Direction() == SdpDirection::kSendRecv
                          ? GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV
                          : GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY);
        continue;
      }
      RTC_LOG(LS_WARNING) << tag_ << "No codec in common with the peer for "
                          << section.media << " (m-line " << index << ")";
    }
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

void PeerConnection::AwaitForwardedStreams(int64_t deadline_ms,
                                           std::function<void()> next) {
  if (!IsPassThroughFactory(context_->media_engine()
                                ->video_encoder_factory()
                                ->GetSupportedFormats())) {
    next();
    return;
  }
  // The forwarders start now: they learn the codec and profile of their
  // stream from its first parameter sets.
  bool pending = false;
  for (Sender& sender : senders_) {
    rtc::scoped_refptr<MediaStreamTrackInterface> track =
        sender.sender->track();
    if (sender.appsrc || !track ||
        sender.sender->media_type() != cricket::MEDIA_TYPE_VIDEO) {
      continue;
    }
    rtc::scoped_refptr<VideoTrackSourceInterface> source(
        static_cast<VideoTrackInterface*>(track.get())->GetSource());
    if (!source)
      continue;
    if (!sender.video) {
      sender.video = context_->encoder_pool()->Acquire(
          source,
          context_->media_engine()
              ->video_encoder_factory()
              ->GetSupportedFormats()
              .front(),
          encoder_bitrates());
    }
    pending |= !context_->encoder_pool()->StreamInfo(source.get());
  }
  if (!pending || rtc::TimeMillis() >= deadline_ms) {
    next();
    return;
  }
  signaling_thread_->PostDelayedTask(
      [handle = handle_, deadline_ms, next = std::move(next)]() mutable {
        if (handle->pc && !handle->pc->closed_)
          handle->pc->AwaitForwardedStreams(deadline_ms, std::move(next));
      },
      kForwardedStreamPoll);
}

std::optional<EncodedStreamInfo> PeerConnection::ForwardedStream(
    const Sender& sender) const {
  rtc::scoped_refptr<MediaStreamTrackInterface> track = sender.sender->track();
  if (!track)
    return std::nullopt;
  auto* video_track = static_cast<VideoTrackInterface*>(track.get());
  rtc::scoped_refptr<VideoTrackSourceInterface> source(video_track->GetSource());
  return source ? context_->encoder_pool()->StreamInfo(source.get())
                : std::nullopt;
}

bool PeerConnection::AddSendBranch(Sender& sender,
                                   const NegotiatedCodec& codec,
                                   GstWebRTCRTPTransceiverDirection direction) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const std::string stream_id = MsidStreamOf(sender);
  const size_t index = static_cast<size_t>(&sender - senders_.data());
  sender.appsrc =
      session_->AddSendBranch(codec, direction, stream_id, [this, index] {
        Post([index](PeerConnection& pc) {
          if (index < pc.senders_.size() && pc.senders_[index].video) {
            pc.senders_[index].video->RequestKeyFrame();
          }
        });
      });
  if (!sender.appsrc) {
    FailConnection("cannot build the send branch for " + codec.name);
    return false;
  }
  sender.codec = codec;
  sender.msid_stream = stream_id;
  if (sender.sender->media_type() == cricket::MEDIA_TYPE_VIDEO) {
    // The encoder gets ready (and sets itself up on the source's first frame)
    // while ICE and DTLS connect; the branch subscribes once connected. A
    // forwarder of an already encoded stream (which cannot be asked for a key
    // frame) keeps the stream's group of pictures from now on, so that this
    // viewer starts at once; it may be there already (AwaitForwardedStreams).
    auto* video_track =
        static_cast<VideoTrackInterface*>(sender.sender->track().get());
    if (video_track && video_track->GetSource() && !sender.video) {
      sender.video = context_->encoder_pool()->Acquire(
          rtc::scoped_refptr<VideoTrackSourceInterface>(
              video_track->GetSource()),
          codec.VideoFormat(), encoder_bitrates());
    }
  }
  RTC_LOG(LS_INFO) << tag_ << "Track " << sender.sender->id() << " sends "
                   << codec.name << " with payload type " << codec.payload_type;
  return true;
}

std::string PeerConnection::MsidStreamOf(const Sender& sender) const {
  const std::vector<std::string> stream_ids = sender.sender->stream_ids();
  // One stream id per track: under a common one, browsers delay video to keep
  // lip sync.
  std::string stream_id =
      stream_ids.empty() ? sender.sender->id() : stream_ids.front();
  if (std::count_if(senders_.begin(), senders_.end(), [&](const Sender& s) {
        return !s.sender->stream_ids().empty() &&
               s.sender->stream_ids().front() == stream_id;
      }) > 1) {
    stream_id +=
        "_" +
        std::string(cricket::MediaTypeToString(sender.sender->media_type()));
  }
  return stream_id;
}

void PeerConnection::ApplyDescription(
    bool local,
    std::unique_ptr<JsepSessionDescription> description) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const SdpType type = description->GetType();
  const SdpDocument document = description->document();
  std::unique_ptr<JsepSessionDescription>& slot =
      local ? local_description_ : remote_description_;
  if (slot)
    retired_descriptions_.push_back(std::move(slot));
  slot = std::move(description);
  SignalingState next = kStable;
  if (type == SdpType::kOffer)
    next = local ? kHaveLocalOffer : kHaveRemoteOffer;
  if (type == SdpType::kPrAnswer)
    next = local ? kHaveLocalPrAnswer : kHaveRemotePrAnswer;
  ChangeSignalingState(next);
  if (!local)
    UpdateRemoteStreams(document);
  if (local) {
    std::vector<std::function<void()>> events =
        std::move(ice_events_before_local_description_);
    ice_events_before_local_description_.clear();
    for (auto& event : events) {
      if (closed_)
        break;
      event();
    }
  }
}

void PeerConnection::UpdateRemoteStreams(const SdpDocument& remote) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  std::vector<rtc::scoped_refptr<MediaStream>> added;
  std::set<std::string> present;
  for (size_t index = 0; index < remote.media.size(); ++index) {
    const SdpMediaSection& section = remote.media[index];
    const cricket::MediaType type = MediaTypeOf(section.media);
    if (type == cricket::MEDIA_TYPE_UNSUPPORTED || section.IsRejected() ||
        !PeerSends(section.Direction())) {
      continue;
    }
    const int mline = static_cast<int>(index);
    const std::optional<std::pair<std::string, std::string>> msid =
        section.Msid();
    rtc::scoped_refptr<MediaStreamTrackInterface>& track =
        remote_tracks_[mline];
    if (!track) {
      const std::string track_id =
          msid && !msid->second.empty()
              ? msid->second
              : "remote_" + section.media + std::to_string(mline);
      if (type == cricket::MEDIA_TYPE_VIDEO) {
        rtc::scoped_refptr<RemoteVideoSource> source(
            new rtc::RefCountedObject<RemoteVideoSource>());
        receive_streams_->SetVideoTarget(mline, source);
        track = rtc::scoped_refptr<MediaStreamTrackInterface>(
            new rtc::RefCountedObject<VideoTrack>(track_id, source));
      } else {
        rtc::scoped_refptr<FanOutAudioSource> source(
            new rtc::RefCountedObject<FanOutAudioSource>(true));
        receive_streams_->SetAudioTarget(mline, source);
        track = rtc::scoped_refptr<MediaStreamTrackInterface>(
            new rtc::RefCountedObject<AudioTrack>(track_id, source));
      }
    }
    std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams;
    if (msid) {
      rtc::scoped_refptr<MediaStream>& stream = remote_streams_[msid->first];
      if (!stream) {
        stream = rtc::scoped_refptr<MediaStream>(
            new rtc::RefCountedObject<MediaStream>(msid->first));
        added.push_back(stream);
      }
      if (type == cricket::MEDIA_TYPE_VIDEO) {
        stream->AddTrack(rtc::scoped_refptr<VideoTrackInterface>(
            static_cast<VideoTrackInterface*>(track.get())));
      } else {
        stream->AddTrack(rtc::scoped_refptr<AudioTrackInterface>(
            static_cast<AudioTrackInterface*>(track.get())));
      }
      streams.emplace_back(stream);
      present.insert(msid->first);
    }
    // The receiver of the sender sharing this section, else one of its own.
    rtc::scoped_refptr<RtpReceiver> receiver;
    for (size_t s = 0; s < senders_.size(); ++s) {
      if (senders_[s].mline == mline && s < receivers_.size())
        receiver = receivers_[s];
    }
    if (!receiver) {
      receiver = rtc::scoped_refptr<RtpReceiver>(
          new rtc::RefCountedObject<RtpReceiver>(type));
      receivers_.push_back(receiver);
    }
    receiver->SetRemote(track, streams);
  }
  for (auto it = remote_streams_.begin(); it != remote_streams_.end();) {
    if (present.count(it->first)) {
      ++it;
      continue;
    }
    rtc::scoped_refptr<MediaStream> removed = it->second;
    it = remote_streams_.erase(it);
    if (observer_)
      observer_->OnRemoveStream(removed);
  }
  for (const auto& stream : added) {
    if (closed_ || !observer_)
      break;
    RTC_LOG(LS_INFO) << tag_ << "Remote stream " << stream->id();
    observer_->OnAddStream(stream);
  }
}

}  // namespace webrtc::internal
