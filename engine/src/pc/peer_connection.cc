#include "pc/peer_connection.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "api/sequence_checker.h"
#include "api/stats/rtc_stats_report.h"
#include "pc/candidate_parser.h"
#include "pc/ice_server_parsing.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"
#include "system_wrappers/field_trial.h"

namespace webrtc {

namespace internal {

PeerConnectionContext::PeerConnectionContext(
    rtc::Thread* signaling_thread,
    rtc::Thread* worker_thread,
    std::unique_ptr<MediaEngine> media_engine)
    : signaling_thread_(signaling_thread),
      worker_thread_(worker_thread),
      media_engine_(std::move(media_engine)),
      encoder_pool_(media_engine_->video_encoder_factory(), worker_thread),
      audio_streams_(worker_thread),
      local_audio_(new rtc::RefCountedObject<LocalAudioRouter>(
          rtc::scoped_refptr<AudioDeviceModule>(
              media_engine_->audio_device_module()),
          worker_thread)) {}

PeerConnectionContext::~PeerConnectionContext() = default;

void PeerConnectionContext::AdoptThreads(std::unique_ptr<rtc::Thread> signaling,
                                         std::unique_ptr<rtc::Thread> worker) {
  owned_signaling_thread_ = std::move(signaling);
  owned_worker_thread_ = std::move(worker);
}

std::vector<std::string> IceLocalAddressesFromFieldTrial() {
  std::vector<std::string> addresses;
  const std::string group =
      field_trial::FindFullName("WebRTC-Engine-IceLocalAddresses");
  size_t start = 0;
  while (start < group.size()) {
    const size_t comma = std::min(group.find(',', start), group.size());
    if (comma > start)
      addresses.push_back(group.substr(start, comma - start));
    start = comma + 1;
  }
  return addresses;
}

std::vector<std::string> HostAddressesForIce() {
  std::vector<std::string> addresses;
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0)
    return addresses;
  const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw,
                                                              freeifaddrs);
  for (const ifaddrs* entry = list.get(); entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP) ||
        (entry->ifa_flags & IFF_LOOPBACK))
      continue;
    char text[INET6_ADDRSTRLEN] = {};
    const int family = entry->ifa_addr->sa_family;
    if (family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
      inet_ntop(AF_INET, &in->sin_addr, text, sizeof(text));
    } else if (family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&in6->sin6_addr))
        continue;
      inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof(text));
    } else {
      continue;
    }
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  return addresses;
}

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
        static std::atomic<int> count{0};
        return "[pc " + std::to_string(++count) + "] ";
      }()),
      handle_(new rtc::RefCountedObject<Handle>()),
      observer_(observer) {}

PeerConnection::~PeerConnection() {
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
    if (urls.urls.empty() && !server.uri.empty())
      urls.urls.push_back(server.uri);
    servers.push_back(std::move(urls));
  }
  WebRtcBinSession::Config config;
  *error = ParseIceServers(servers, &config.ice_servers);
  if (!error->ok()) {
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
  if (config.min_port == 0 && config.max_port == 0)
    config.max_port = 65535;
  config.local_addresses = IceLocalAddressesFromFieldTrial();
  if (config.local_addresses.empty())
    config.local_addresses = HostAddressesForIce();
  min_port_ = config.min_port;
  max_port_ = config.max_port;
  webrtcbin_config_ = std::move(config);
  handle_->pc = this;
  receive_streams_ = std::make_unique<ReceiveStreams>(
      context_->media_engine()->video_decoder_factory());
  // With the shared transport allowed, the first offer chooses the path.
  if (SharedTransportEnabled())
    return true;
  std::string reason;
  if (!EnsureWebRtcBin(&reason)) {
    *error = RTCError(RTCErrorType::INTERNAL_ERROR,
                      "Failed to create webrtcbin: " + reason);
    observer_ = nullptr;
    return false;
  }
  return true;
}

bool PeerConnection::EnsureWebRtcBin(std::string* error) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (session_)
    return true;
  if (transport_) {
    *error = "the connection runs on the shared transport";
    return false;
  }
  session_ = WebRtcBinSession::Create(webrtcbin_config_, MakeCallbacks(), error);
  if (!session_)
    return false;
  std::vector<rtc::scoped_refptr<PendingDataChannel>> pending =
      std::move(pending_channels_);
  pending_channels_.clear();
  for (const auto& channel : pending) {
    gst::GRef<GstWebRTCDataChannel> gst_channel =
        session_->CreateDataChannel(channel->label(), channel->init());
    rtc::scoped_refptr<DataChannel> data_channel;
    if (gst_channel) {
      data_channel = DataChannel::Create(std::move(gst_channel),
                                         signaling_thread_, true);
      data_channels_.push_back(data_channel);
    }
    channel->Bind(data_channel);
  }
  return true;
}

WebRtcBinSession::Callbacks PeerConnection::MakeCallbacks() {
  // These run on GStreamer threads: copy and post.
  WebRtcBinSession::Callbacks callbacks;
  callbacks.on_ice_candidate = [this](int mline, std::string candidate) {
    Post([mline, candidate = std::move(candidate)](PeerConnection& pc) {
      pc.OnIceCandidate(mline, candidate);
    });
  };
  callbacks.on_ice_gathering_state = [this](int state) {
    Post([state](PeerConnection& pc) { pc.OnIceGatheringState(state); });
  };
  callbacks.on_ice_connection_state = [this](int state) {
    Post([state](PeerConnection& pc) { pc.OnIceConnectionState(state); });
  };
  callbacks.on_connection_state = [this](int state) {
    Post([state](PeerConnection& pc) { pc.OnConnectionState(state); });
  };
  callbacks.on_data_channel = [this](gst::GRef<GstWebRTCDataChannel> channel) {
    // Connected at once so that nothing the peer sends is missed; announced on
    // the signaling thread.
    rtc::scoped_refptr<DataChannel> data_channel =
        DataChannel::Create(std::move(channel), signaling_thread_, false);
    Post([data_channel](PeerConnection& pc) {
      pc.data_channels_.push_back(data_channel);
      RTC_LOG(LS_INFO) << pc.tag_ << "Data channel \"" << data_channel->label()
                       << "\" opened by the peer";
      if (pc.observer_)
        pc.observer_->OnDataChannel(data_channel);
      data_channel->Announce();
    });
  };
  ReceiveStreams* receive_streams = receive_streams_.get();
  callbacks.on_incoming_stream = [receive_streams](GstElement* pipeline,
                                                   GstPad* pad) {
    receive_streams->OnIncomingStream(pipeline, pad);
  };
  callbacks.on_peer_bye = [this] {
    Post([](PeerConnection& pc) { pc.FailConnection("the peer hung up"); });
  };
  callbacks.on_rtcp_timeout = [this] {
    Post([](PeerConnection& pc) { pc.OnRtcpTimeout(); });
  };
  callbacks.on_error = [this](std::string message) {
    Post([message = std::move(message)](PeerConnection& pc) {
      pc.FailConnection("media pipeline error: " + message);
    });
  };
  return callbacks;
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
        for (const Sender& sender : senders_) {
          if (sender.sender->track() == track) {
            return RTCError(
                RTCErrorType::INVALID_PARAMETER,
                "Sender already exists for track " + track->id() + ".");
          }
        }
        Sender sender;
        sender.sender =
            rtc::scoped_refptr<RtpSender>(new rtc::RefCountedObject<RtpSender>(
                track, stream_ids, track->id()));
        receivers_.push_back(rtc::scoped_refptr<RtpReceiver>(
            new rtc::RefCountedObject<RtpReceiver>(
                sender.sender->media_type())));
        senders_.push_back(std::move(sender));
        NoteNegotiationNeeded();
        return rtc::scoped_refptr<RtpSenderInterface>(senders_.back().sender);
      });
}

RTCError PeerConnection::RemoveTrackOrError(
    rtc::scoped_refptr<RtpSenderInterface> sender) {
  return signaling_thread_->BlockingCall([&] {
    if (closed_)
      return RTCError(RTCErrorType::INVALID_STATE, "PeerConnection is closed.");
    auto it = std::find_if(
        senders_.begin(), senders_.end(),
        [&](const Sender& s) { return s.sender.get() == sender.get(); });
    if (it == senders_.end()) {
      return RTCError(RTCErrorType::INVALID_PARAMETER, "Couldn't find sender.");
    }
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
    for (const Sender& sender : senders_)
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
  rtc::scoped_refptr<RTCStatsCollectorCallback> held(callback);
  signaling_thread_->BlockingCall([&] {
    Post([held](PeerConnection& pc) {
      const int64_t now = rtc::TimeMicros();
      rtc::scoped_refptr<RTCStatsReport> report = RTCStatsReport::Create(now);
      auto stats = std::make_unique<RTCStats>("P", "peer-connection", now);
      int opened = 0;
      for (const auto& channel : pc.data_channels_) {
        if (channel->state() != DataChannelInterface::kConnecting)
          ++opened;
      }
      int closed = 0;
      if (pc.transport_) {
        opened += pc.transport_->data_channel_counts().opened;
        closed += pc.transport_->data_channel_counts().closed;
      }
      stats->SetMember("dataChannelsOpened", std::to_string(opened));
      stats->SetMember("dataChannelsClosed", std::to_string(closed));
      report->AddStats(std::move(stats));
      pc.AddTransportStats(report.get(), now);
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
        if (transport_) {
          rtc::scoped_refptr<DataChannelInterface> channel =
              transport_->CreateDataChannel(label, init);
          if (!channel) {
            return RTCError(RTCErrorType::INTERNAL_ERROR,
                            "Failed to create data channel.");
          }
          return channel;
        }
        if (!session_) {
          // Carried by whichever path the first offer chooses.
          rtc::scoped_refptr<PendingDataChannel> pending(
              new rtc::RefCountedObject<PendingDataChannel>(
                  label, init, signaling_thread_));
          pending_channels_.push_back(pending);
          NoteNegotiationNeeded();
          return rtc::scoped_refptr<DataChannelInterface>(pending);
        }
        gst::GRef<GstWebRTCDataChannel> channel =
            session_->CreateDataChannel(label, init);
        if (!channel) {
          return RTCError(RTCErrorType::INTERNAL_ERROR,
                          "Failed to create data channel.");
        }
        rtc::scoped_refptr<DataChannel> data_channel =
            DataChannel::Create(std::move(channel), signaling_thread_, true);
        data_channels_.push_back(data_channel);
        NoteNegotiationNeeded();
        return rtc::scoped_refptr<DataChannelInterface>(data_channel);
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
        if (!candidate->sdp_mid().empty()) {
          mline = remote.FindMid(candidate->sdp_mid());
        } else if (candidate->sdp_mline_index() >= 0 &&
                   static_cast<size_t>(candidate->sdp_mline_index()) <
                       remote.media.size()) {
          mline = static_cast<size_t>(candidate->sdp_mline_index());
        }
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
        // The shared transport is ICE lite: the peer's checks find it, its
        // candidates are not needed.
        if (session_)
          session_->AddIceCandidate(static_cast<int>(*mline), text);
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
  signaling_thread_->BlockingCall([&] { bitrate_ = bitrate; });
  return RTCError::OK();
}

EncoderBitrates PeerConnection::encoder_bitrates() const {
  // Without bandwidth estimation the encoder aims at the start rate, within
  // [min, max]; below 30 kbps no video encoder gives a usable picture.
  constexpr int kFloorBps = 30'000;
  EncoderBitrates rates;
  if (bitrate_.start_bitrate_bps)
    rates.start_bps = std::max(*bitrate_.start_bitrate_bps, kFloorBps);
  if (bitrate_.min_bitrate_bps)
    rates.min_bps = std::max(*bitrate_.min_bitrate_bps, kFloorBps);
  if (bitrate_.max_bitrate_bps)
    rates.max_bps = std::max(*bitrate_.max_bitrate_bps, kFloorBps);
  rates.start_bps = std::clamp(rates.start_bps, rates.min_bps,
                               std::max(rates.min_bps, rates.max_bps));
  rates.max_bps = std::max(rates.max_bps, rates.start_bps);
  return rates;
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
    if (closed_)
      return;
    ChangeSignalingState(kClosed);
    SetIceConnectionState(kIceConnectionClosed);
    SetConnectionState(PeerConnectionState::kClosed);
    for (const auto& channel : data_channels_)
      channel->Detach();
    for (const auto& channel : pending_channels_)
      channel->Detach();
    closed_ = true;
    observer_ = nullptr;
    for (Sender& sender : senders_)
      StopSending(sender);
    FailPendingOperations();
    ice_events_before_local_description_.clear();
    if (session_)
      session_->Stop();
    session_.reset();
    if (transport_) {
      transport_->Close();
      // Close may run inside one of the session's own events (the
      // application closes from an observer call): the session is freed once
      // that task is over.
      signaling_thread_->PostTask([session = std::move(transport_)] {});
    }
    receive_streams_.reset();
    RTC_LOG(LS_INFO) << tag_ << "Peer connection closed";
  });
}

void PeerConnection::ChangeSignalingState(SignalingState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (signaling_state_ == state)
    return;
  signaling_state_ = state;
  if (state == kStable)
    negotiation_needed_ = false;
  if (observer_)
    observer_->OnSignalingChange(state);
}

void PeerConnection::NoteNegotiationNeeded() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (negotiation_needed_ || signaling_state_ != kStable)
    return;
  negotiation_needed_ = true;
  Post([](PeerConnection& pc) {
    if (pc.negotiation_needed_ && pc.observer_)
      pc.observer_->OnRenegotiationNeeded();
  });
}

void PeerConnection::OnIceCandidate(int mline, const std::string& text) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!local_description_) {
    ice_events_before_local_description_.push_back(
        [this, mline, text] { OnIceCandidate(mline, text); });
    return;
  }
  const SdpDocument local = local_description_->document();
  if (mline < 0 || static_cast<size_t>(mline) >= local.media.size())
    return;
  std::string error;
  std::optional<cricket::Candidate> parsed = ParseCandidate(text, &error);
  if (!parsed) {
    RTC_LOG(LS_WARNING) << tag_
                        << "Ignoring a local candidate that does not parse ("
                        << error << "): " << text;
    return;
  }
  std::string_view line(text);
  if (line.starts_with("a="))
    line.remove_prefix(2);
  JsepIceCandidate candidate(local.media[static_cast<size_t>(mline)].Mid(),
                             mline, std::move(*parsed), std::string(line));
  local_description_->AddCandidate(&candidate);
  if (observer_)
    observer_->OnIceCandidate(&candidate);
}

void PeerConnection::OnIceGatheringState(int gst_state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (!local_description_) {
    ice_events_before_local_description_.push_back(
        [this, gst_state] { OnIceGatheringState(gst_state); });
    return;
  }
  const auto state =
      static_cast<IceGatheringState>(std::clamp(gst_state, 0, 2));
  if (state == gathering_state_)
    return;
  gathering_state_ = state;
  if (observer_)
    observer_->OnIceGatheringChange(state);
}

void PeerConnection::OnIceConnectionState(int gst_state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  // GstWebRTCICEConnectionState has the same values in the same order.
  SetIceConnectionState(
      static_cast<IceConnectionState>(std::clamp(gst_state, 0, 6)));
}

void PeerConnection::SetIceConnectionState(IceConnectionState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (state == ice_connection_state_)
    return;
  // After a failure only closing is reported.
  if (ice_connection_state_ == kIceConnectionFailed &&
      state != kIceConnectionClosed)
    return;
  ice_connection_state_ = state;
  RTC_LOG(LS_INFO) << tag_ << "ICE connection state " << AsString(state);
  if (!observer_)
    return;
  observer_->OnIceConnectionChange(state);
  if (observer_)
    observer_->OnStandardizedIceConnectionChange(state);
}

void PeerConnection::OnConnectionState(int gst_state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  const auto state =
      static_cast<PeerConnectionState>(std::clamp(gst_state, 0, 5));
  // A connected DTLS transport runs over a connected ICE transport, but
  // webrtcbin's aggregate ICE state sometimes stays "new" or "checking": the
  // listings would show it, and the peer's silence would never be judged.
  if (state == PeerConnectionState::kConnected &&
      (ice_connection_state_ == kIceConnectionNew ||
       ice_connection_state_ == kIceConnectionChecking)) {
    SetIceConnectionState(kIceConnectionConnected);
  }
  SetConnectionState(state);
  if (connection_state_ == PeerConnectionState::kConnected)
    StartSending();
}

void PeerConnection::SetConnectionState(PeerConnectionState state) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (state == connection_state_)
    return;
  // After a failure only closing is reported.
  if (connection_state_ == PeerConnectionState::kFailed &&
      state != PeerConnectionState::kClosed)
    return;
  connection_state_ = state;
  if (observer_)
    observer_->OnConnectionChange(state);
}

void PeerConnection::FailConnection(const std::string& reason) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (closed_ || connection_state_ == PeerConnectionState::kFailed)
    return;
  RTC_LOG(LS_WARNING) << tag_ << "The connection failed: " << reason;
  SetIceConnectionState(kIceConnectionFailed);
  SetConnectionState(PeerConnectionState::kFailed);
}

void PeerConnection::OnRtcpTimeout() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (ice_connection_state_ != kIceConnectionConnected &&
      ice_connection_state_ != kIceConnectionCompleted) {
    return;
  }
  RTC_LOG(LS_WARNING)
      << tag_ << "No RTCP from the peer any more: the connection failed";
  SetIceConnectionState(kIceConnectionFailed);
}

void PeerConnection::StartSending() {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (sending_)
    return;
  sending_ = true;
  for (Sender& sender : senders_) {
    rtc::scoped_refptr<MediaStreamTrackInterface> track =
        sender.sender->track();
    if (!track || !negotiated_by_sender(sender) || !sender.codec)
      continue;
    if (transport_) {
      StartTransportSending(sender);
      continue;
    }
    if (sender.sender->media_type() == cricket::MEDIA_TYPE_VIDEO) {
      auto* video_track = static_cast<VideoTrackInterface*>(track.get());
      rtc::scoped_refptr<VideoTrackSourceInterface> source(
          video_track->GetSource());
      if (!source)
        continue;
      if (!sender.video) {
        sender.video = context_->encoder_pool()->Acquire(
            source, sender.codec->VideoFormat(), encoder_bitrates());
      }
      if (sender.video)
        sender.video->AddSubscriber(sender.appsrc);
    } else {
      auto* audio_track = static_cast<AudioTrackInterface*>(track.get());
      sender.audio = context_->audio_streams()->Acquire(
          rtc::scoped_refptr<AudioSourceInterface>(audio_track->GetSource()));
      if (sender.audio)
        sender.audio_output = sender.audio->AddOutput(sender.appsrc);
    }
  }
}

void PeerConnection::StopSending(Sender& sender) {
  RTC_DCHECK_RUN_ON(signaling_thread_);
  if (sender.video) {
    if (sender.feed)
      sender.video->RemoveSubscriber(sender.feed.get());
    else
      sender.video->RemoveSubscriber(sender.appsrc.get());
    sender.video = nullptr;
  }
  sender.feed.reset();
  if (sender.audio) {
    sender.audio->RemoveOutput(sender.audio_output);
    sender.audio.reset();
  }
}

}  // namespace internal
}  // namespace webrtc
