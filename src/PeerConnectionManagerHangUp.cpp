#include "PeerConnectionManager.h"
#include "PeerConnectionObserver.h"
#include "PeerStateNames.h"
#include "rtc_base/logging.h"

const Json::Value PeerConnectionManager::hangUp(const std::string& peerid) {
  bool result = false;
  RTC_LOG(LS_INFO) << __func__ << " " << peerid;
  {
    const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
    const auto it = m_peerConnectionObserverMap.find(peerid);
    if (it != m_peerConnectionObserverMap.end()) {
      RTC_LOG(LS_ERROR) << "Remove PeerConnection peerid:" << peerid;
      std::unique_ptr<PeerConnectionObserver> observer(it->second);
      m_peerConnectionObserverMap.erase(it);

      const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = observer->getPeerConnection();
      if (pc) {
        for (const auto& sender : pc->GetSenders()) {
          const std::vector<std::string> streamIds = sender->stream_ids();
          if (streamIds.empty()) continue;
          const std::string& label = streamIds.front();
          if (!streamStillUsed(label)) {
            RTC_LOG(LS_ERROR) << "hangUp stream is no more used " << label;
            const std::lock_guard<std::mutex> mlock(m_streamMapMutex);
            m_streamMap.erase(label);
            RTC_LOG(LS_ERROR) << "hangUp stream closed " << label;
          }
          pc->RemoveTrackOrError(sender);
        }
      }
      observer.reset();  // closes the connection
      result = true;
    }
  }
  RTC_LOG(LS_INFO) << __func__ << " " << peerid << " result:" << result;
  return result ? Json::Value(true) : Json::Value();
}

bool PeerConnectionManager::streamStillUsed(const std::string& streamLabel) {
  for (const auto& [peerid, observer] : m_peerConnectionObserverMap) {
    const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = observer->getPeerConnection();
    if (!pc) continue;
    for (const auto& sender : pc->GetSenders()) {
      const std::vector<std::string> streamIds = sender->stream_ids();
      if (!streamIds.empty() && streamIds.front() == streamLabel) return true;
    }
  }
  return false;
}

void PeerConnectionManager::hangUpAll() {
  std::vector<std::string> peerids;
  {
    const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
    for (const auto& entry : m_peerConnectionObserverMap) peerids.push_back(entry.first);
  }
  for (const std::string& peerid : peerids) hangUp(peerid);
}

const Json::Value PeerConnectionManager::getIceCandidateList(const std::string& peerid) {
  RTC_LOG(LS_INFO) << __func__;
  const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
  const auto it = m_peerConnectionObserverMap.find(peerid);
  if (it == m_peerConnectionObserverMap.end()) return Json::Value();
  return it->second->getIceCandidateList();
}

namespace {

Json::Value trackInformation(const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface>& track) {
  Json::Value info;
  info["kind"] = track->kind();
  if (track->kind() == webrtc::MediaStreamTrackInterface::kVideoKind) {
    auto* videoTrack = static_cast<webrtc::VideoTrackInterface*>(track.get());
    if (webrtc::VideoTrackSourceInterface* source = videoTrack->GetSource()) {
      info["state"] = source->state();
      webrtc::VideoTrackSourceInterface::Stats stats;
      if (source->GetStats(&stats)) {
        info["width"] = stats.input_width;
        info["height"] = stats.input_height;
      }
    }
  } else if (track->kind() == webrtc::MediaStreamTrackInterface::kAudioKind) {
    auto* audioTrack = static_cast<webrtc::AudioTrackInterface*>(track.get());
    if (webrtc::AudioSourceInterface* source = audioTrack->GetSource()) {
      info["state"] = source->state();
    }
    int level = 0;
    if (audioTrack->GetSignalLevel(&level)) info["level"] = level;
  }
  return info;
}

}  // namespace

const Json::Value PeerConnectionManager::getPeerConnectionList() {
  Json::Value value(Json::arrayValue);
  const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
  for (const auto& [peerid, observer] : m_peerConnectionObserverMap) {
    Json::Value content;
    const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = observer->getPeerConnection();
    // The description belongs to the connection: read it on its thread.
    std::string sdp;
    const bool described = pc && m_signalingThread->BlockingCall([&pc, &sdp] {
      const webrtc::SessionDescriptionInterface* desc = pc->local_description();
      return desc != nullptr && desc->ToString(&sdp);
    });
    if (described) {
      content["pc_state"] = peerConnectionStateName(pc->peer_connection_state());
      content["signaling_state"] = signalingStateName(pc->signaling_state());
      content["ice_state"] = iceConnectionStateName(pc->ice_connection_state());
      content["sdp"] = sdp;
      content["candidateList"] = observer->getIceCandidateList();

      Json::Value streams;
      for (const auto& sender : pc->GetSenders()) {
        if (!sender) continue;
        const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = sender->track();
        const std::vector<std::string> streamIds = sender->stream_ids();
        if (!track || streamIds.empty()) continue;
        streams[streamIds.front()][track->id()] = trackInformation(track);
      }
      content["streams"] = streams;
    }
    Json::Value peer;
    peer[peerid] = content;
    value.append(peer);
  }
  return value;
}
