/*
 * Ends peer connections and lists the live ones. A hang-up takes the observer out of the peer map
 * under m_peerMapMutex. It also takes out of the stream map each source that no remaining peer
 * sends. The connection is closed, queued or inline, after the lock is released. The removed
 * sources sit in a local vector and are destroyed when it goes out of scope, outside both locks.
 * Where both locks are held, the peer map lock is taken first. The listing copies the map, then
 * reads every connection in one blocking call on the signaling thread.
 */
#include "PeerConnectionManager.h"
#include "PeerConnectionObserver.h"
#include "PeerStateNames.h"
#include "rtc_base/logging.h"

const Json::Value PeerConnectionManager::hangUp(const std::string& peerid) {
  RTC_LOG(LS_INFO) << __func__ << " " << peerid;
  // Stays null unless the peer is found, and it also decides the answer. A removed peer gives
  // true; an unknown peerid gives a null JSON value, so a second hang-up of the same id returns
  // null.
  Observer observer;
  std::vector<StreamSources> released;
  {
    const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
    const auto it = m_peerConnectionObserverMap.find(peerid);
    if (it != m_peerConnectionObserverMap.end()) observer = removePeerLocked(it, released);
  }
  // Closed without the lock and off the request: closing waits for the signaling thread, which
  // may be busy for a while, and neither the peer map nor the client must wait for it.
  if (observer) closePeerLater(peerid, observer);
  const bool result = observer != nullptr;
  RTC_LOG(LS_INFO) << __func__ << " " << peerid << " result:" << result;
  return result ? Json::Value(true) : Json::Value();
}

// Runs from the queued hang-up and removes peerid only while its map entry is still this observer.
// If peer "abc" fails and a new call reuses "abc" before the task runs, the map holds the new
// observer and the comparison fails. The new connection stays, while the old one is still closed
// here. Closing is inline, so this waits for the signaling thread.
bool PeerConnectionManager::hangUpIfCurrent(const std::string& peerid, const Observer& observer) {
  bool removed = false;
  std::vector<StreamSources> released;
  {
    const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
    const auto it = m_peerConnectionObserverMap.find(peerid);
    if (it != m_peerConnectionObserverMap.end() && it->second == observer) {
      RTC_LOG(LS_INFO) << "hangUp " << peerid;
      removePeerLocked(it, released);
      removed = true;
    }
  }
  closePeer(peerid, observer);
  return removed;
}

void PeerConnectionManager::hangUpLater(const std::string& peerid,
                                        std::weak_ptr<PeerConnectionObserver> observer) {
  // The observer is held weakly, so the queued task does not keep it alive; if it is destroyed
  // before the task runs, nothing happens.
  m_peerTasks.post([this, peerid, observer = std::move(observer)] {
    if (const Observer peer = observer.lock()) hangUpIfCurrent(peerid, peer);
  });
}

PeerConnectionManager::Observer PeerConnectionManager::removePeerLocked(
    std::map<std::string, Observer>::iterator it, std::vector<StreamSources>& released) {
  const std::string peerid = it->first;
  RTC_LOG(LS_ERROR) << "Remove PeerConnection peerid:" << peerid;
  // The observer is moved out before the erase so it outlives its map entry. The entry is erased
  // before the stream check so the removed peer no longer counts as a user of its own streams.
  Observer observer = std::move(it->second);
  m_peerConnectionObserverMap.erase(it);
  releaseUnusedStreamsLocked(*observer, released);
  return observer;
}

void PeerConnectionManager::releaseUnusedStreamsLocked(const PeerConnectionObserver& removed,
                                                       std::vector<StreamSources>& released) {
  // This reads the labels stored in the observer rather than asking its connection, so no
  // signaling-thread call happens under the locks. Each label that no remaining peer sends leaves
  // the stream map.
  for (const std::string& label : removed.streamLabels()) {
    if (streamStillUsed(label)) continue;
    RTC_LOG(LS_ERROR) << "hangUp stream is no more used " << label;
    const std::lock_guard<std::mutex> mlock(m_streamMapMutex);
    if (const auto stream = m_streamMap.find(label); stream != m_streamMap.end()) {
      // Released by the caller without the locks: stopping a source joins its threads.
      released.push_back(std::move(stream->second));
      m_streamMap.erase(stream);
    }
    RTC_LOG(LS_ERROR) << "hangUp stream closed " << label;
  }
}

void PeerConnectionManager::closePeer(const std::string& peerid, const Observer& observer) {
  if (const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc =
          observer->getPeerConnection()) {
    for (const auto& sender : pc->GetSenders()) pc->RemoveTrackOrError(sender);
  }
  // close marks the observer as deleting before closing, so a closed ICE state reported afterwards
  // does not queue another hang-up.
  observer->close();
  RTC_LOG(LS_INFO) << "PeerConnection closed peerid:" << peerid;
}

void PeerConnectionManager::closePeerLater(const std::string& peerid, const Observer& observer) {
  // The lambda holds its own Observer copy, which keeps the observer alive until the posted close
  // has run.
  if (!m_peerTasks.post([peerid, observer] { closePeer(peerid, observer); })) {
    closePeer(peerid, observer);  // the manager is going away: no task thread any more
  }
}

bool PeerConnectionManager::streamStillUsed(const std::string& streamLabel) {
  // The map is iterated without locking here, so the caller must hold m_peerMapMutex.
  for (const auto& [peerid, observer] : m_peerConnectionObserverMap) {
    if (observer->sendsStream(streamLabel)) return true;
  }
  return false;
}

void PeerConnectionManager::hangUpAll() {
  // Ids are copied first, and each one goes through hangUp, which takes the lock itself; an id
  // removed in the meantime just yields null.
  std::vector<std::string> peerids;
  {
    const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
    for (const auto& entry : m_peerConnectionObserverMap) peerids.push_back(entry.first);
  }
  for (const std::string& peerid : peerids) hangUp(peerid);
}

const Json::Value PeerConnectionManager::getIceCandidateList(const std::string& peerid) {
  RTC_LOG(LS_INFO) << __func__;
  const Observer peer = findPeer(peerid);
  if (!peer) return Json::Value();
  return peer->getIceCandidateList();
}

namespace {

// Describes one track for the listing: its kind and source state, plus the input size for video
// when the source has stats, or the signal level for audio when one is available. The cast is
// chosen by the kind string.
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

// What the listing shows of one peer; empty until it has a local description. Runs on the
// signaling thread.
Json::Value peerInformation(const PeerConnectionManager::PeerConnectionObserver& observer) {
  Json::Value content;
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = observer.getPeerConnection();
  std::string sdp;
  const webrtc::SessionDescriptionInterface* desc = pc ? pc->local_description() : nullptr;
  if (desc == nullptr || !desc->ToString(&sdp)) return content;
  content["pc_state"] = peerConnectionStateName(pc->peer_connection_state());
  content["signaling_state"] = signalingStateName(pc->signaling_state());
  content["ice_state"] = iceConnectionStateName(pc->ice_connection_state());
  content["sdp"] = sdp;
  content["candidateList"] = observer.getIceCandidateList();

  Json::Value streams;
  for (const auto& sender : pc->GetSenders()) {
    if (!sender) continue;
    const rtc::scoped_refptr<webrtc::MediaStreamTrackInterface> track = sender->track();
    const std::vector<std::string> streamIds = sender->stream_ids();
    if (!track || streamIds.empty()) continue;
    // Tracks are grouped by the sender's first stream id, then by track id, so a track "L_video"
    // sent in stream "L" lands at streams["L"]["L_video"]. Senders without a track or a stream id
    // are left out.
    streams[streamIds.front()][track->id()] = trackInformation(track);
  }
  content["streams"] = streams;
  return content;
}

}  // namespace

const Json::Value PeerConnectionManager::getPeerConnectionList() {
  Json::Value value(Json::arrayValue);
  // Built from a snapshot: asking the connections waits for the signaling thread, which must
  // not stall the peer map.
  std::vector<std::pair<std::string, Observer>> peers;
  {
    const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
    // The copied shared pointers keep each observer alive through the blocking call, even if it is
    // hung up meanwhile.
    peers.assign(m_peerConnectionObserverMap.begin(), m_peerConnectionObserverMap.end());
  }
  // One visit to the signaling thread for the whole list: the connections answer there at once
  // and their descriptions belong to that thread.
  m_signalingThread->BlockingCall([&peers, &value] {
    for (const auto& [peerid, observer] : peers) {
      Json::Value peer;
      peer[peerid] = peerInformation(*observer);
      value.append(peer);
    }
  });
  return value;
}
