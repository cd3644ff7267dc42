// Offer/answer of PeerConnection: description operations run one after another
// (an operations chain), each to completion, on the signaling thread.

#include "api/sequence_checker.h"
#include "pc/description_check.h"
#include "pc/peer_connection.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

namespace webrtc::internal {
namespace {

std::unique_ptr<JsepSessionDescription> TakeJsep(
    SessionDescriptionInterface* desc) {
  std::unique_ptr<SessionDescriptionInterface> owned(desc);
  auto* jsep = dynamic_cast<JsepSessionDescription*>(owned.get());
  if (!jsep)
    return nullptr;
  // Releasing before rewrapping keeps a single owner, so the object is not deleted twice; a null
  // pointer or one that is not a JsepSessionDescription returns nullptr above, and owned deletes
  // the non-null one, which RefusalOfDescription then reports as "SessionDescription is NULL.".
  owned.release();
  return std::unique_ptr<JsepSessionDescription>(jsep);
}

}  // namespace

namespace {

// How long an offer or answer for an already encoded stream waits for the
// stream's first parameter sets, which say its codec and profile.
constexpr int64_t kForwardedStreamWaitMs = 1500;
// Polls every 20 ms up to the 1500 ms deadline, so one wait re-checks the streams at most about 75
// times.
constexpr TimeDelta kForwardedStreamPoll = TimeDelta::Millis(20);

}  // namespace

// Operations run in the order queued; a new one starts at once only when none is running,
// otherwise RunNextOperation picks it up after the running one calls done.
void PeerConnection::ChainOperation(Operation operation) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  operations_.push_back(std::move(operation));
  if (!operation_running_)
    RunNextOperation();
}

void PeerConnection::RunNextOperation() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Cleared first, so from here on only the operation about to run can be failed by
  // FailPendingOperations.
  fail_running_operation_ = nullptr;
  // With the connection closed or the queue drained the chain goes idle, so the next
  // ChainOperation starts its operation directly.
  if (closed_ || operations_.empty()) {
    operation_running_ = false;
    return;
  }
  operation_running_ = true;
  Operation next = std::move(operations_.front());
  operations_.pop_front();
  // Kept until the operation calls done, so a Close() while it waits on the path can still tell
  // its observer.
  fail_running_operation_ = std::move(next.fail);
  // The next operation starts from a fresh task, never inside an observer
  // callback.
  next.run([this] {
    // It has told its observer: Close() must not tell it again.
    fail_running_operation_ = nullptr;
    // Posting rather than calling keeps done() from recursing into the next operation, even when
    // an operation calls done synchronously from inside run.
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
  // The queue is moved out and cleared before any fail callback runs, so callbacks that reach back
  // into the connection see an empty chain and the loop walks only the old operations.
  std::deque<Operation> queued = std::move(operations_);
  operations_.clear();
  if (auto fail = std::move(fail_running_operation_)) {
    // A moved-from std::function has an unspecified state, so it is reset explicitly.
    fail_running_operation_ = nullptr;
    fail(closed);
  }
  for (Operation& operation : queued)
    operation.fail(closed);
  operation_running_ = false;
}

// Runs synchronously on the signaling thread, so refusal reads closed_ there and the references
// captured by [&] outlive the call. A refusal reaches the observer at once and nothing is queued;
// otherwise the fail callback keeps the observer alive until the operation ends or is failed. A
// null observer is allowed and hears nothing.
template <typename Observer>
void PeerConnection::QueueOperation(
    rtc::scoped_refptr<Observer> observer,
    const std::function<std::optional<RTCError>()>& refusal,
    std::function<void(std::function<void()> done)> run) {
  signaling_thread_->BlockingCall([&] {
    if (std::optional<RTCError> refused = refusal()) {
      if (observer)
        observer->OnFailure(*refused);
      return;
    }
    ChainOperation({std::move(run), [observer](const RTCError& error) {
                      if (observer)
                        observer->OnFailure(error);
                    }});
  });
}

std::optional<RTCError> PeerConnection::RefusalWhenClosed(
    const char* message) const {
  if (!closed_)
    return std::nullopt;
  return RTCError(RTCErrorType::INVALID_STATE, message);
}

// Closed wins over a missing description: a closed connection gives the closed message even for a
// null description, and every refusal here uses INVALID_PARAMETER.
std::optional<RTCError> PeerConnection::RefusalOfDescription(
    bool local,
    const std::unique_ptr<JsepSessionDescription>& description) const {
  if (!closed_ && description)
    return std::nullopt;
  return RTCError(RTCErrorType::INVALID_PARAMETER,
                  !closed_ ? "SessionDescription is NULL."
                  : local  ? "Failed to set local description: closed."
                           : "Failed to set remote description: closed.");
}

// The forwarded-stream deadline is computed when the operation starts running, not when it is
// queued, so an offer queued behind others still gets the full 1500 ms.
void PeerConnection::CreateOffer(CreateSessionDescriptionObserver* observer,
                                 const RTCOfferAnswerOptions& options) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> held(observer);
  QueueOperation(
      held,
      [this] {
        return RefusalWhenClosed(
            "CreateOffer called when PeerConnection is closed.");
      },
      [this, held, options](std::function<void()> done) {
        AwaitForwardedStreams(
            rtc::TimeMillis() + kForwardedStreamWaitMs,
            [this, held, options, done = std::move(done)]() mutable {
              DoCreateOffer(held, options, std::move(done));
            });
      });
}

// The options are ignored and no forwarded-stream wait happens here: a remote offer already waited
// before it was set.
void PeerConnection::CreateAnswer(CreateSessionDescriptionObserver* observer,
                                  const RTCOfferAnswerOptions& /*options*/) {
  rtc::scoped_refptr<CreateSessionDescriptionObserver> held(observer);
  QueueOperation(
      held,
      [this] {
        return RefusalWhenClosed(
            "CreateAnswer called when PeerConnection is closed.");
      },
      [this, held](std::function<void()> done) {
        DoCreateAnswer(held, std::move(done));
      });
}

void PeerConnection::SetLocalDescription(
    SetSessionDescriptionObserver* observer,
    SessionDescriptionInterface* desc) {
  QueueSetDescription(true, observer, desc);
}

void PeerConnection::SetRemoteDescription(
    SetSessionDescriptionObserver* observer,
    SessionDescriptionInterface* desc) {
  QueueSetDescription(false, observer, desc);
}

void PeerConnection::QueueSetDescription(
    bool local,
    SetSessionDescriptionObserver* observer,
    SessionDescriptionInterface* desc) {
  rtc::scoped_refptr<SetSessionDescriptionObserver> held(observer);
  // Held in a shared_ptr because the std::function lambdas must be copyable while the unique_ptr
  // is move-only; the refusal and run lambdas see the same description.
  auto description =
      std::make_shared<std::unique_ptr<JsepSessionDescription>>(TakeJsep(desc));
  QueueOperation(
      held, [&] { return RefusalOfDescription(local, *description); },
      [this, local, held, description](std::function<void()> done) {
        // The description is non-null here, because a null one was refused before the operation
        // was chained.
        const bool remote_offer =
            !local && (*description)->GetType() == SdpType::kOffer;
        auto next = [this, local, held, description,
                     done = std::move(done)]() mutable {
          DoSetDescription(local, held, std::move(*description),
                           std::move(done));
        };
        // Only remote offers wait; local descriptions and remote answers go straight to
        // DoSetDescription.
        if (!remote_offer) {
          next();
          return;
        }
        // The answer's codecs follow the forwarded streams. Closing meanwhile
        // drops the wait; Close() tells the observer.
        AwaitForwardedStreams(rtc::TimeMillis() + kForwardedStreamWaitMs,
                              std::move(next));
      });
}

void PeerConnection::DoCreateOffer(
    rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
    const RTCOfferAnswerOptions& options,
    std::function<void()> done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // A new offer is allowed in stable or over our own pending local offer; each early exit still
  // calls done so the chain moves on.
  if (signaling_state_ != kStable && signaling_state_ != kHaveLocalOffer) {
    Reporting(observer)->OnFailure(
        RTCError(RTCErrorType::INVALID_STATE,
                 std::string("CreateOffer called in wrong state: ") +
                     std::string(AsString(signaling_state_))));
    done();
    return;
  }
  // With no offer document, ChoosePath decides the path from the options.
  if (std::string error; !ChoosePath(nullptr, &options, &error)) {
    Reporting(observer)->OnFailure(RTCError(
        RTCErrorType::INTERNAL_ERROR, "Failed to create offer: " + error));
    done();
    return;
  }
  path_->CreateOffer(options, DescriptionCreated(SdpType::kOffer, observer,
                                                 std::move(done)));
}

void PeerConnection::DoCreateAnswer(
    rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
    std::function<void()> done) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Answering needs a remote offer (or our own pranswer) in place; that remote offer went through
  // ChoosePath in DoSetDescription before the state changed, so path_ is set.
  if (signaling_state_ != kHaveRemoteOffer &&
      signaling_state_ != kHaveLocalPrAnswer) {
    Reporting(observer)->OnFailure(
        RTCError(RTCErrorType::INVALID_STATE,
                 "PeerConnection cannot create an answer in a state other than "
                 "have-remote-offer or have-local-pranswer."));
    done();
    return;
  }
  path_->CreateAnswer(
      DescriptionCreated(SdpType::kAnswer, observer, std::move(done)));
}

// done runs after the observer is told, on success and failure alike; on success the observer
// receives a new JsepSessionDescription holding the document with msid lines added.
MediaPath::DescriptionDone PeerConnection::DescriptionCreated(
    SdpType type,
    rtc::scoped_refptr<CreateSessionDescriptionObserver> observer,
    std::function<void()> done) {
  return [this, type, observer = std::move(observer), done = std::move(done)](
             std::optional<SdpDocument> document, std::string error) {
    RTC_DCHECK_RUN_ON(signaling_thread_);
    const char* what = type == SdpType::kOffer ? "offer" : "answer";
    if (!document) {
      RTC_LOG(LS_ERROR) << tag_ << "Failed to create " << what << ": "
                        << error;
      Reporting(observer)->OnFailure(
          RTCError(RTCErrorType::INTERNAL_ERROR,
                   std::string("Failed to create ") + what + ": " + error));
    } else {
      AddMsidLines(&*document);
      Reporting(observer)->OnSuccess(
          new JsepSessionDescription(type, std::move(*document)));
    }
    done();
  };
}

void PeerConnection::AddMsidLines(SdpDocument* document) const {
  // webrtcbin names the stream only once media flowed, and names the track
  // after its transceiver; the peer needs the stream now to group tracks, and
  // the track's own id (RFC 8830).
  for (const LocalSender& sender : senders_.all()) {
    // Senders not placed on an m-line, or on one past the document's end, are skipped, as are
    // sections that already carry msid or do not send.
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
    // Example: stream "s" and sender id "t" turn "a=ssrc:5 msid:x y" into "a=ssrc:5 msid:s t" and
    // add the line "a=msid:s t".
    const std::string msid = sender.msid_stream + " " + sender.sender->id();
    for (std::string& line : section.lines) {
      const size_t at = line.find(" msid:");
      if (line.starts_with("a=ssrc:") && at != std::string::npos)
        line = line.substr(0, at) + " msid:" + msid;
    }
    // The iterator is still valid at the insert: the loop above only rewrites strings, it never
    // adds or removes lines; with no a=mid line the msid goes last.
    auto mid = std::find_if(
        section.lines.begin(), section.lines.end(),
        [](const std::string& line) { return line.starts_with("a=mid:"); });
    const std::string line = "a=msid:" + msid;
    section.lines.insert(
        mid == section.lines.end() ? section.lines.end() : mid + 1, line);
  }
}

// Example: a local answer in have-local-offer is refused with "Called in wrong state: " and the
// state's name; rollback is refused in every state.
std::optional<std::string> PeerConnection::CheckDescriptionState(
    bool local,
    SdpType type) const {
  const SignalingState state = signaling_state_;
  bool allowed = false;
  switch (type) {
    case SdpType::kOffer:
      // Either side may re-offer over its own pending offer, but not over the other side's.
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

// Steps run in order: state check, remote content check, path choice, then the path's asynchronous
// apply. Each failing step tells the observer and calls done without touching the signaling state
// or the stored descriptions.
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
      Reporting(observer)->OnFailure(
          RTCError(RTCErrorType::INVALID_STATE, prefix + *problem));
    done();
    return;
  }
  const SdpDocument document = description->document();
  // A remote answer answers our local offer.
  const std::optional<SdpDocument> offer =
      local_description_ ? std::optional(local_description_->document())
                         : std::nullopt;
  // Only remote descriptions are checked; a remote answer is checked against our current local
  // description as its offer.
  if (std::optional<std::string> refused =
          local ? std::nullopt
                : DescriptionCheck::Refusal(type, document,
                                            offer ? &*offer : nullptr)) {
    RTC_LOG(LS_WARNING) << tag_ << prefix << *refused;
    if (observer) {
      observer->OnFailure(
          RTCError(RTCErrorType::INVALID_PARAMETER, prefix + *refused));
    }
    done();
    return;
  }
  // The first description chooses the path.
  const bool remote_offer = !local && type == SdpType::kOffer;
  // Only a remote offer hands its document to ChoosePath; other descriptions pass nullptr.
  if (std::string error;
      !ChoosePath(remote_offer ? &document : nullptr, nullptr, &error)) {
    RTC_LOG(LS_ERROR) << tag_ << prefix << error;
    if (observer)
      Reporting(observer)->OnFailure(
          RTCError(RTCErrorType::INTERNAL_ERROR, prefix + error));
    done();
    return;
  }
  // The path gets a reference to **holder; the holder captured by the callback keeps that
  // description alive until the callback moves it into ApplyDescription.
  auto holder = std::make_shared<std::unique_ptr<JsepSessionDescription>>(
      std::move(description));
  path_->SetDescription(
      local, **holder,
      [this, local, observer, holder, done = std::move(done),
       prefix](RTCError error) {
        RTC_DCHECK_RUN_ON(signaling_thread_);
        if (!error.ok()) {
          RTC_LOG(LS_WARNING) << tag_ << prefix << error.message();
          if (observer) {
            Reporting(observer)->OnFailure(
                RTCError(error.type(), prefix + error.message()));
          }
        } else {
          // ApplyDescription can close the connection through the observer's signaling-change
          // event, so closed_ is re-checked before the success report and before the path hears
          // the description applied.
          ApplyDescription(local, std::move(*holder));
          if (observer && !closed_)
            Reporting(observer)->OnSuccess();
          if (!closed_)
            path_->OnDescriptionApplied(local);
        }
        done();
      });
}

// Without a pass-through factory it continues at once. Otherwise it prepares every video sender
// still without a codec and re-polls every 20 ms while any of their forwarders has not seen its
// stream; at the deadline next runs anyway.
void PeerConnection::AwaitForwardedStreams(int64_t deadline_ms,
                                           std::function<void()> next) {
  const std::vector<SdpVideoFormat> formats = senders_.SendFormats();
  if (!IsPassThroughFactory(formats)) {
    next();
    return;
  }
  // The forwarders start now: they learn the codec and profile of their
  // stream from its first parameter sets.
  bool pending = false;
  for (LocalSender& sender : senders_.all()) {
    // Senders that already have a codec, non-video senders and ones PrepareVideo rejects do not
    // hold up the wait.
    if (sender.codec || !sender.video_kind() ||
        !senders_.PrepareVideo(sender, formats.front())) {
      continue;
    }
    pending |= !senders_.ForwardedStream(sender);
  }
  // Example: with the deadline 1500 ms after the start and streams arriving at 300 ms, next runs
  // at the first poll after 300 ms; if they never arrive it runs at the first poll at or after
  // 1500 ms.
  if (!pending || rtc::TimeMillis() >= deadline_ms) {
    next();
    return;
  }
  PostDelayed(kForwardedStreamPoll,
              [deadline_ms, next = std::move(next)](PeerConnection& pc) mutable {
                pc.AwaitForwardedStreams(deadline_ms, std::move(next));
              });
}

// The replaced description goes to retired_descriptions_ rather than being destroyed. An answer
// leads to stable, an offer to have-local-offer or have-remote-offer, a pranswer to the matching
// pranswer state.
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
  // The observer may have closed the connection from that event: the path
  // is gone.
  if (closed_)
    return;
  // Every return to stable calls StartConnectTimeout, which arms its timer only the first time.
  if (next == kStable)
    StartConnectTimeout();
  if (!local)
    UpdateRemoteStreams(document);
  if (local) {
    // Moved out and cleared before replaying, so events that run now see an empty queue; with
    // local_description_ set they are handled at once instead of being queued again.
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

}  // namespace webrtc::internal
