/*
 * Implements the peer connection's public calls by running each on the signaling thread, mostly
 * through blocking calls, so all connection state is read and changed there. Initialize turns the
 * configuration into media path settings and, unless the shared transport is enabled, builds a
 * webrtcbin pipeline path at once; otherwise ChoosePath picks the path at the first offer made or
 * received and binds data channels created before it. A reference-counted handle points back at
 * the connection so tasks posted through it can find it gone. Close tears down once, in a set
 * order.
 */
#include "pc/peer_connection.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "api/sequence_checker.h"
#include "api/stats/rtc_stats_report.h"
#include "pc/ice_server_parsing.h"
#include "pc/pipeline_path/pipeline_media_path.h"
#include "pc/transport_path/transport_media_path.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/field_trial.h"

namespace webrtc {

namespace internal {

// Initialization runs on the signaling thread and reports through `error`; on failure only the
// error is returned and the connection is released with its last reference.
RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>> PeerConnection::Create(
    rtc::scoped_refptr<PeerConnectionContext> context,
    const RTCConfiguration& configuration,
    PeerConnectionObserver* observer) {
  if (!observer)
    return RTCError(RTCErrorType::INVALID_PARAMETER, "Observer is null.");
  rtc::Thread* signaling_thread = context->signaling_thread();
  rtc::scoped_refptr<PeerConnection> pc(
      new rtc::RefCountedObject<PeerConnection>(context, observer));
  RTCError error;
  const bool ok = signaling_thread->BlockingCall(
      [&] { return pc->Initialize(configuration, &error); });
  if (!ok)
    return error;
  return rtc::scoped_refptr<PeerConnectionInterface>(pc);
}

PeerConnection::PeerConnection(
    rtc::scoped_refptr<PeerConnectionContext> context,
    PeerConnectionObserver* observer)
    : context_(std::move(context)),
      signaling_thread_(context_->signaling_thread()),
      tag_([] {
        // Process-wide counter so each connection gets its own log tag: the first "[pc 1] ", the
        // second "[pc 2] ".
        static std::atomic<int> count{0};
        return "[pc " + std::to_string(++count) + "] ";
      }()),
      handle_(new rtc::RefCountedObject<Handle>()),
      observer_(observer),
      senders_(context_) {}

PeerConnection::~PeerConnection() {
  // Clearing the observer first means the state events Close fires reach no one; clearing the
  // handle afterwards cuts tasks posted through it off from this connection.
  signaling_thread_->BlockingCall([this] {
    // No callbacks from a connection that is going away.
    observer_ = nullptr;
    Close();
    handle_->pc = nullptr;
  });
}

bool PeerConnection::Initialize(const RTCConfiguration& configuration,
                                RTCError* error) {
  std::vector<IceServerUrls> servers;
  for (const IceServer& server : configuration.servers) {
    IceServerUrls urls{server.urls, server.username, server.password};
    // An entry with an empty urls list falls back to its single uri field.
    if (urls.urls.empty() && !server.uri.empty())
      urls.urls.push_back(server.uri);
    servers.push_back(std::move(urls));
  }
  WebRtcBinSession::Config config;
  *error = ParseIceServers(servers, &config.ice_servers);
  if (!error->ok()) {
    // Dropped on failure so the Close run by the destructor, once Create releases the connection,
    // calls nothing back.
    observer_ = nullptr;
    return false;
  }
  if (configuration.sdp_semantics == SdpSemantics::kPlanB_DEPRECATED) {
    RTC_LOG(LS_WARNING) << tag_
                        << "Plan B SDP is not supported: using unified plan";
  }
  // "WebRTC-Engine-IceRelayOnly/Enabled/" makes every connection relay-only, as kRelay does for
  // one connection: media then always crosses the TURN server.
  config.relay_only = configuration.type == kRelay ||
                      field_trial::IsEnabled("WebRTC-Engine-IceRelayOnly");
  config.min_port = configuration.port_allocator_config.min_port;
  config.max_port = configuration.port_allocator_config.max_port;
  // With no range configured, the range becomes 0 to 65535.
  if (config.min_port == 0 && config.max_port == 0)
    config.max_port = 65535;
  config.local_addresses = IceLocalAddressesFromFieldTrial();
  // Addresses from the field trial take precedence; the host's own are used only when it gives
  // none.
  if (config.local_addresses.empty())
    config.local_addresses = HostAddressesForIce();
  path_config_ = std::move(config);
  // The handle points at the connection only once the configuration parsed.
  handle_->pc = this;
  // With the shared transport allowed, the first offer chooses the path.
  if (SharedTransportEnabled())
    return true;
  std::string reason;
  if (!BuildPipeline(&reason)) {
    *error = RTCError(RTCErrorType::INTERNAL_ERROR,
                      "Failed to create webrtcbin: " + reason);
    observer_ = nullptr;
    return false;
  }
  return true;
}

bool PeerConnection::ChoosePath(const SdpDocument* remote_offer,
                                const RTCOfferAnswerOptions* own_offer,
                                std::string* error) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // Once a path exists it is kept; later offers and answers never switch it.
  if (path_)
    return true;
  if (remote_offer) {
    path_ = TransportMediaPath::CreateForOffer(*this, context_, path_config_,
                                               *remote_offer);
  } else if (own_offer) {
    path_ = TransportMediaPath::CreateForOwnOffer(*this, context_,
                                                  path_config_, *own_offer);
  }
  // The shared transport gets the first try with an offer of either side; when it returns null, or
  // no offer is given, a pipeline path is built instead.
  if (!path_ && !BuildPipeline(error))
    return false;
  // Channels created before any path existed are bound to the chosen path now.
  BindPendingChannels(pending_channels_, [this](const std::string& label,
                                                const DataChannelInit& init) {
    return path_->CreateDataChannel(label, init);
  });
  return true;
}

bool PeerConnection::BuildPipeline(std::string* error) {
  path_ = PipelineMediaPath::Create(*this, context_, path_config_, error);
  return path_ != nullptr;
}

MediaPathHost::Post PeerConnection::poster() const {
  // Captures the thread and handle rather than `this`, so the function may be kept and called
  // after the connection is destroyed.
  return [thread = signaling_thread_,
          handle = handle_](std::function<void()> task) {
    PostTo(thread, handle,
           [task = std::move(task)](PeerConnection&) { task(); });
  };
}

RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::AddTrack(
    rtc::scoped_refptr<MediaStreamTrackInterface> track,
    const std::vector<std::string>& stream_ids) {
  return signaling_thread_->BlockingCall(
      [&]() -> RTCErrorOr<rtc::scoped_refptr<RtpSenderInterface>> {
        if (closed_)
          return RTCError(RTCErrorType::INVALID_STATE,
                          "PeerConnection is closed.");
        if (!track)
          return RTCError(RTCErrorType::INVALID_PARAMETER, "Track is null.");
        if (track->kind() != MediaStreamTrackInterface::kAudioKind &&
            track->kind() != MediaStreamTrackInterface::kVideoKind) {
          return RTCError(RTCErrorType::INVALID_PARAMETER,
                          "Track has invalid kind.");
        }
        // A track may back only one sender; tracks are compared by pointer.
        for (const LocalSender& sender : senders_.all()) {
          if (sender.sender->track() == track) {
            return RTCError(
                RTCErrorType::INVALID_PARAMETER,
                "Sender already exists for track " + track->id() + ".");
          }
        }
        LocalSender& sender =
            senders_.Add(rtc::scoped_refptr<RtpSender>(
                new rtc::RefCountedObject<RtpSender>(track, stream_ids,
                                                     track->id())));
        // One receiver of the same media type is added for each sender created here.
        receivers_.push_back(rtc::scoped_refptr<RtpReceiver>(
            new rtc::RefCountedObject<RtpReceiver>(
                sender.sender->media_type())));
        NoteNegotiationNeeded();
        return rtc::scoped_refptr<RtpSenderInterface>(sender.sender);
      });
}

RTCError PeerConnection::RemoveTrackOrError(
    rtc::scoped_refptr<RtpSenderInterface> sender) {
  return signaling_thread_->BlockingCall([&] {
    if (closed_)
      return RTCError(RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
    std::vector<LocalSender>& all = senders_.all();
    auto it = std::find_if(all.begin(), all.end(), [&](const LocalSender& s) {
      return s.sender.get() == sender.get();
    });
    if (it == all.end()) {
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Couldn't find sender.");
    }
    // Sending stops before the track is cleared; the sender itself stays in the list with no
    // track.
    StopSending(*it);
    it->sender->ClearTrack();
    NoteNegotiationNeeded();
    return RTCError::OK();
  });
}

std::vector<rtc::scoped_refptr<RtpSenderInterface>> PeerConnection::GetSenders()
    const {
  return signaling_thread_->BlockingCall([this] {
    std::vector<rtc::scoped_refptr<RtpSenderInterface>> senders;
    for (const LocalSender& sender : senders_.all())
      senders.emplace_back(sender.sender);
    return senders;
  });
}

std::vector<rtc::scoped_refptr<RtpReceiverInterface>>
PeerConnection::GetReceivers() const {
  return signaling_thread_->BlockingCall([this] {
    std::vector<rtc::scoped_refptr<RtpReceiverInterface>> receivers;
    for (const auto& receiver : receivers_)
      receivers.emplace_back(receiver);
    return receivers;
  });
}

std::vector<rtc::scoped_refptr<RtpTransceiverInterface>>
PeerConnection::GetTransceivers() const {
  return {};
}

void PeerConnection::GetStats(RTCStatsCollectorCallback* callback) {
  if (!callback)
    return;
  // The reference keeps the callback alive until the posted task delivers the report, which may be
  // after GetStats returns.
  rtc::scoped_refptr<RTCStatsCollectorCallback> held(callback);
  signaling_thread_->BlockingCall([&] {
    // The report is built in a task posted to the signaling thread, so the callback runs from that
    // task rather than inside the blocking call.
    Post([held](PeerConnection& pc) {
      const int64_t now = rtc::TimeMicros();
      rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(now);
      auto stats = std::make_unique<RTCStats>("P", "peer-connection", now);
      // Without a path both counts are 0; the peer-connection entry is always added, the path's
      // own statistics only when a path exists.
      const MediaPath::DataChannelCounts counts =
          pc.path_ ? pc.path_->data_channel_counts()
                   : MediaPath::DataChannelCounts();
      stats->SetMember("dataChannelsOpened", std::to_string(counts.opened));
      stats->SetMember("dataChannelsClosed", std::to_string(counts.closed));
      report->AddStats(std::move(stats));
      if (pc.path_)
        pc.path_->AddStats(report.get(), now);
      held->OnStatsDelivered(
          rtc::scoped_refptr<const RTCStatsReport>(report.get()));
    });
  });
}

RTCErrorOr<rtc::scoped_refptr<DataChannelInterface>>
PeerConnection::CreateDataChannelOrError(const std::string& label,
                                         const DataChannelInit* config) {
  return signaling_thread_->BlockingCall(
      [&]() -> RTCErrorOr<rtc::scoped_refptr<DataChannelInterface>> {
        if (closed_)
          return RTCError(RTCErrorType::INVALID_STATE,
                          "PeerConnection is closed.");
        const DataChannelInit init = config ? *config : DataChannelInit();
        // Before a path exists the channel is a placeholder that ChoosePath later binds to
        // whichever path it picks, and renegotiation is flagged.
        if (!path_) {
          // Carried by whichever path the first offer chooses.
          rtc::scoped_refptr<PendingDataChannel> pending(
              new rtc::RefCountedObject<PendingDataChannel>(
                  label, init, signaling_thread_));
          pending_channels_.push_back(pending);
          NoteNegotiationNeeded();
          return rtc::scoped_refptr<DataChannelInterface>(pending);
        }
        rtc::scoped_refptr<DataChannelInterface> channel =
            path_->CreateDataChannel(label, init);
        // A path that cannot open a channel returns null, which becomes an internal error here.
        if (!channel) {
          return RTCError(RTCErrorType::INTERNAL_ERROR,
                          "Failed to create data channel.");
        }
        return channel;
      });
}

const SessionDescriptionInterface* PeerConnection::local_description() const {
  return signaling_thread_->BlockingCall(
      [this]() -> const SessionDescriptionInterface* {
        return local_description_.get();
      });
}

const SessionDescriptionInterface* PeerConnection::remote_description() const {
  return signaling_thread_->BlockingCall(
      [this]() -> const SessionDescriptionInterface* {
        return remote_description_.get();
      });
}

bool PeerConnection::AddIceCandidate(const IceCandidateInterface* candidate) {
  return signaling_thread_->BlockingCall(
      [&] {
        if (closed_ || !candidate)
          return false;
        if (!remote_description_) {
          RTC_LOG(LS_WARNING)
              << tag_
              << "ICE candidate can't be added without any remote session "
                 "description.";
          return false;
        }
        const SdpDocument remote = remote_description_->document();
        std::optional<size_t> mline;
        // The mid takes precedence: when one is given the index is ignored and an unknown mid
        // fails. Without a mid the index must lie within the remote media sections; with two
        // sections, index 2 leaves mline empty and the candidate is refused.
        if (!candidate->sdp_mid().empty()) {
          mline = remote.FindMid(candidate->sdp_mid());
        } else if (candidate->sdp_mline_index() >= 0 &&
                   static_cast<size_t>(candidate->sdp_mline_index()) <
                       remote.media.size()) {
          mline = static_cast<size_t>(candidate->sdp_mline_index());
        }
        // Rejected sections take no candidates, even when the mid or index matches.
        if (!mline || remote.media[*mline].IsRejected()) {
          RTC_LOG(LS_WARNING)
              << tag_
              << "ICE candidate for an unknown or rejected media section: mid "
              << candidate->sdp_mid() << " index "
              << candidate->sdp_mline_index();
          return false;
        }
        std::string text;
        if (!candidate->ToString(&text))
          return false;
        // A remote description has chosen the path.
        path_->AddIceCandidate(static_cast<int>(*mline), text);
        // Stored in the remote description only after the path took it, so a candidate whose text
        // cannot be produced is kept nowhere.
        remote_description_->AddCandidate(candidate);
        return true;
      });
}

RTCError PeerConnection::SetBitrate(const BitrateSettings& bitrate) {
  const auto& min = bitrate.min_bitrate_bps;
  const auto& start = bitrate.start_bitrate_bps;
  const auto& max = bitrate.max_bitrate_bps;
  auto invalid = [](const char* message) {
    return RTCError(RTCErrorType::INVALID_PARAMETER, message);
  };
  // Each bound is optional and compared only with the others that are set: start 300000 with min
  // 500000 fails, while start 300000 alone passes.
  if (min && *min < 0)
    return invalid("min_bitrate_bps <= 0");
  if (start) {
    if (min && *start < *min)
      return invalid("start_bitrate_bps < min_bitrate_bps");
    if (*start < 0)
      return invalid("curent_bitrate_bps < 0");
  }
  if (max) {
    if (start && *max < *start)
      return invalid("max_bitrate_bps < start_bitrate_bps");
    if (min && *max < *min)
      return invalid("max_bitrate_bps < min_bitrate_bps");
    if (*max < 0)
      return invalid("max_bitrate_bps < 0");
  }
  // Only settings that passed every check reach the senders.
  signaling_thread_->BlockingCall([&] { senders_.set_bitrate(bitrate); });
  return RTCError::OK();
}

PeerConnectionInterface::SignalingState PeerConnection::signaling_state() {
  return signaling_thread_->BlockingCall([this] { return signaling_state_; });
}

PeerConnectionInterface::IceConnectionState
PeerConnection::ice_connection_state() {
  return signaling_thread_->BlockingCall(
      [this] { return ice_connection_state_; });
}

PeerConnectionInterface::IceConnectionState
PeerConnection::standardized_ice_connection_state() {
  // Returns the same state as ice_connection_state.
  return ice_connection_state();
}

PeerConnectionInterface::PeerConnectionState
PeerConnection::peer_connection_state() {
  return signaling_thread_->BlockingCall([this] { return connection_state_; });
}

PeerConnectionInterface::IceGatheringState
PeerConnection::ice_gathering_state() {
  return signaling_thread_->BlockingCall([this] { return gathering_state_; });
}

void PeerConnection::Close() {
  signaling_thread_->BlockingCall([this] {
    // A second Close, from any thread, does nothing.
    if (closed_)
      return;
    // These events fire while the observer is still set, so the application hears the closed
    // states before it is detached below.
    ChangeSignalingState(kClosed);
    SetIceConnectionState(kIceConnectionClosed);
    SetConnectionState(PeerConnectionState::kClosed);
    // Closed again from inside one of those events: that Close() did it all.
    if (closed_)
      return;
    // Placeholders that never got a path are detached here.
    for (const auto& channel : pending_channels_)
      channel->Detach();
    // Set before the rest of the teardown so calls made from within it see a closed connection.
    closed_ = true;
    observer_ = nullptr;
    for (LocalSender& sender : senders_.all())
      StopSending(sender);
    // Outstanding operations are failed after the observer is cleared and sending stopped.
    FailPendingOperations();
    ice_events_before_local_description_.clear();
    if (path_) {
      path_->Close();
      // Close may run inside one of the path's own events (the application
      // closes from an observer call): the path is freed once that task is
      // over.
      signaling_thread_->PostTask([path = std::move(path_)] {});
    }
    RTC_LOG(LS_INFO) << tag_ << "Peer connection closed";
  });
}

}  // namespace internal
}  // namespace webrtc
