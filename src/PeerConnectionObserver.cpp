/*
 * Follows one peer connection for the manager. createPeerConnection makes the connection with this
 * object as its observer and opens a server data channel. webrtc then calls the On* methods, which
 * attach sinks and channel observers, collect local ICE candidates, and queue a hang-up on a
 * failed or closed ICE state. The candidate list and the stream labels each have a mutex because
 * the manager reads them from other threads. close sets m_deleting so its own shutdown does not
 * queue a hang-up.
 */
#include "PeerConnectionObserver.h"

#include <algorithm>

#include "PeerStateNames.h"
#include "rtc_base/logging.h"
#include "rtc_base/time_utils.h"

PeerConnectionManager::PeerConnectionObserver::PeerConnectionObserver(
    PeerConnectionManager* peerConnectionManager, const std::string& peerid)
    : m_peerConnectionManager(peerConnectionManager),
      m_peerid(peerid),
      m_creationTime(rtc::TimeMicros()) {
  m_statsCallback = rtc::make_ref_counted<PeerConnectionStatsCollectorCallback>();
}

void PeerConnectionManager::PeerConnectionObserver::createPeerConnection(
    const webrtc::PeerConnectionInterface::RTCConfiguration& config) {
  const std::string& peerid = m_peerid;
  RTC_LOG(LS_INFO) << "PeerConnectionObserver" << "CreatePeerConnection peerid:" << peerid;
  auto result = m_peerConnectionManager->m_peerConnectionFactory->CreatePeerConnectionOrError(
      config, webrtc::PeerConnectionDependencies(this));
  // On failure m_pc stays null, so close and rememberStreamLabels return at once and no data
  // channel exists.
  if (!result.ok()) {
    RTC_LOG(LS_ERROR) << "PeerConnectionObserver" << "CreatePeerConnection peerid:" << peerid
                      << " error:" << result.error().message();
  } else {
    m_pc = result.MoveValue();
    // A failed data channel is only logged, and the connection is kept.
    auto channel = m_pc->CreateDataChannelOrError("ServerDataChannel", nullptr);
    if (channel.ok()) {
      m_localChannel = std::make_unique<DataChannelObserver>(channel.MoveValue());
    } else {
      RTC_LOG(LS_ERROR) << "PeerConnectionObserver" << "CreateDataChannel peerid:" << peerid
                        << " error:" << channel.error().message();
    }
  }
  RTC_LOG(LS_INFO) << "PeerConnectionObserver" << "CreatePeerConnection peerid:" << peerid;
}

PeerConnectionManager::PeerConnectionObserver::~PeerConnectionObserver() {
  RTC_LOG(LS_INFO) << __func__;
  // Closed first: the signaling thread assigns the channel observers and sinks until then.
  close();
  m_localChannel.reset();
  m_remoteChannel.reset();
}

void PeerConnectionManager::PeerConnectionObserver::close() {
  if (!m_pc) return;
  // Set before Close, so an ICE closed state reported after this point does not queue a hang-up.
  m_deleting = true;
  m_pc->Close();
}

void PeerConnectionManager::PeerConnectionObserver::rememberStreamLabels() {
  if (!m_pc) return;
  // Only each sender's first stream id is kept, and the list is built before the lock is taken.
  // AddStreams puts video and audio in the same stream, so a peer sending both stores the label
  // twice, as in {"L", "L"}.
  std::vector<std::string> labels;
  for (const auto& sender : m_pc->GetSenders()) {
    const std::vector<std::string> streamIds = sender->stream_ids();
    if (!streamIds.empty()) labels.push_back(streamIds.front());
  }
  const std::lock_guard<std::mutex> lock(m_streamLabelsMutex);
  m_streamLabels = std::move(labels);
}

// The hang-up code calls this under the peer map lock to tell whether any remaining peer still
// sends a label.
bool PeerConnectionManager::PeerConnectionObserver::sendsStream(const std::string& label) const {
  const std::lock_guard<std::mutex> lock(m_streamLabelsMutex);
  return std::find(m_streamLabels.begin(), m_streamLabels.end(), label) != m_streamLabels.end();
}

std::vector<std::string> PeerConnectionManager::PeerConnectionObserver::streamLabels() const {
  const std::lock_guard<std::mutex> lock(m_streamLabelsMutex);
  return m_streamLabels;
}

Json::Value PeerConnectionManager::PeerConnectionObserver::getIceCandidateList() const {
  // Returns a copy, so callers read the list without holding the mutex.
  const std::lock_guard<std::mutex> lock(m_iceCandidateListMutex);
  return m_iceCandidateList;
}

void PeerConnectionManager::PeerConnectionObserver::clearIceCandidateList() {
  const std::lock_guard<std::mutex> lock(m_iceCandidateListMutex);
  m_iceCandidateList = Json::Value(Json::arrayValue);
}

void PeerConnectionManager::PeerConnectionObserver::OnSignalingChange(
    webrtc::PeerConnectionInterface::SignalingState state) {
  RTC_LOG(LS_WARNING) << __func__ << " state:" << signalingStateName(state)
                      << " peerid:" << m_peerid;
}

void PeerConnectionManager::PeerConnectionObserver::OnAddStream(
    rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) {
  const auto videoTracks = stream->GetVideoTracks();
  RTC_LOG(LS_ERROR) << __func__ << " nb video tracks:" << videoTracks.size();
  // Only the first video and first audio track get a sink. A later stream replaces the previous
  // sink, whose destructor detaches it from its track.
  if (!videoTracks.empty()) m_videosink = std::make_unique<VideoSink>(videoTracks.at(0));
  const auto audioTracks = stream->GetAudioTracks();
  RTC_LOG(LS_ERROR) << __func__ << " nb audio tracks:" << audioTracks.size();
  if (!audioTracks.empty()) m_audiosink = std::make_unique<AudioSink>(audioTracks.at(0));
}

void PeerConnectionManager::PeerConnectionObserver::OnRemoveStream(
    rtc::scoped_refptr<webrtc::MediaStreamInterface> /*stream*/) {
  RTC_LOG(LS_ERROR) << __func__;
  m_videosink.reset();
  m_audiosink.reset();
}

void PeerConnectionManager::PeerConnectionObserver::OnDataChannel(
    rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
  RTC_LOG(LS_ERROR) << __func__;
  // A second remote channel replaces the first, whose observer unregisters when it is destroyed.
  m_remoteChannel = std::make_unique<DataChannelObserver>(channel);
}

void PeerConnectionManager::PeerConnectionObserver::OnRenegotiationNeeded() {
  RTC_LOG(LS_ERROR) << __func__ << " peerid:" << m_peerid;
}

void PeerConnectionManager::PeerConnectionObserver::OnIceConnectionChange(
    webrtc::PeerConnectionInterface::IceConnectionState state) {
  RTC_LOG(LS_WARNING) << __func__ << " state:" << iceConnectionStateName(state)
                      << " peerid:" << m_peerid;
  if (state == webrtc::PeerConnectionInterface::kIceConnectionConnected ||
      state == webrtc::PeerConnectionInterface::kIceConnectionCompleted) {
    // The flag is never reset here, so once connected it stays true through later states.
    m_connected = true;
  }
  if (state != webrtc::PeerConnectionInterface::kIceConnectionFailed &&
      state != webrtc::PeerConnectionInterface::kIceConnectionClosed) {
    return;
  }
  // Only the failed and closed states get here, and the candidates gathered so far are dropped.
  clearIceCandidateList();
  // hangUp waits for this thread, so it runs on the manager's task thread.
  if (!m_deleting) m_peerConnectionManager->hangUpLater(m_peerid, weak_from_this());
}

void PeerConnectionManager::PeerConnectionObserver::OnIceGatheringChange(
    webrtc::PeerConnectionInterface::IceGatheringState state) {
  RTC_LOG(LS_WARNING) << __func__ << " state:" << iceGatheringStateName(state)
                      << " peerid:" << m_peerid;
  m_gatheringState = state;
}

void PeerConnectionManager::PeerConnectionObserver::OnIceCandidate(
    const webrtc::IceCandidateInterface* candidate) {
  RTC_LOG(LS_INFO) << __func__ << " " << candidate->sdp_mline_index();
  std::string sdp;
  if (!candidate->ToString(&sdp)) {
    RTC_LOG(LS_ERROR) << "Failed to serialize candidate";
    return;
  }
  RTC_LOG(LS_INFO) << sdp;
  Json::Value jmessage;
  // Each entry is {sdpMid, sdpMLineIndex, candidate}; a candidate that cannot be serialized is
  // left out.
  jmessage["sdpMid"] = candidate->sdp_mid();
  jmessage["sdpMLineIndex"] = candidate->sdp_mline_index();
  jmessage["candidate"] = sdp;
  const std::lock_guard<std::mutex> lock(m_iceCandidateListMutex);
  m_iceCandidateList.append(jmessage);
}
