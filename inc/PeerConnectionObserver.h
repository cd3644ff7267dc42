#pragma once

#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "PeerConnectionManager.h"
#include "PeerConnectionSinks.h"

// One peer connection and its events. Created by CreatePeerConnection, owned by the manager's
// peer map, deleted by hangUp (which closes the connection). Its handlers run on the signaling
// thread and never take a manager lock.
class PeerConnectionManager::PeerConnectionObserver : public webrtc::PeerConnectionObserver {
 public:
  PeerConnectionObserver(PeerConnectionManager* peerConnectionManager, const std::string& peerid,
                         const webrtc::PeerConnectionInterface::RTCConfiguration& config);
  ~PeerConnectionObserver() override;
  PeerConnectionObserver(const PeerConnectionObserver&) = delete;
  PeerConnectionObserver& operator=(const PeerConnectionObserver&) = delete;

  void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState state) override;
  void OnAddStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
  void OnRemoveStream(rtc::scoped_refptr<webrtc::MediaStreamInterface> stream) override;
  void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
  void OnRenegotiationNeeded() override;
  void OnIceConnectionChange(webrtc::PeerConnectionInterface::IceConnectionState state) override;
  void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState state) override;
  void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;

  rtc::scoped_refptr<webrtc::PeerConnectionInterface> getPeerConnection() const { return m_pc; }
  Json::Value getIceCandidateList() const;
  webrtc::PeerConnectionInterface::IceGatheringState getGatheringState() const {
    return m_gatheringState.load();
  }
  int64_t getCreationTime() const { return m_creationTime; }
  const std::string& getPeerId() const { return m_peerid; }

 private:
  void clearIceCandidateList();

  PeerConnectionManager* m_peerConnectionManager;
  // Reaches the manager from the hang-up thread only while the manager exists.
  std::shared_ptr<ManagerAccess<PeerConnectionManager>> m_access;
  const std::string m_peerid;
  rtc::scoped_refptr<webrtc::PeerConnectionInterface> m_pc;
  std::unique_ptr<DataChannelObserver> m_localChannel;
  std::unique_ptr<DataChannelObserver> m_remoteChannel;
  mutable std::mutex m_iceCandidateListMutex;
  Json::Value m_iceCandidateList{Json::arrayValue};
  rtc::scoped_refptr<PeerConnectionStatsCollectorCallback> m_statsCallback;
  std::unique_ptr<VideoSink> m_videosink;
  std::unique_ptr<AudioSink> m_audiosink;
  std::atomic<bool> m_deleting{false};
  const int64_t m_creationTime;
  std::atomic<webrtc::PeerConnectionInterface::IceGatheringState> m_gatheringState{
      webrtc::PeerConnectionInterface::kIceGatheringNew};
};
