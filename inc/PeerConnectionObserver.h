#pragma once

#include <json/json.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PeerConnectionManager.h"
#include "PeerConnectionSinks.h"

// One peer connection and its events. Created by CreatePeerConnection and shared: the manager's
// peer map holds it, and so does every request that still works with it, so a hang-up on another
// thread never frees it under their feet. hangUp takes it out of the map and closes it; the last
// holder frees it. Its handlers run on the signaling thread and never take a manager lock.
class PeerConnectionManager::PeerConnectionObserver
    : public webrtc::PeerConnectionObserver,
      public std::enable_shared_from_this<PeerConnectionManager::PeerConnectionObserver> {
 public:
  PeerConnectionObserver(PeerConnectionManager* peerConnectionManager, const std::string& peerid);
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

  // Creates the connection with this observer as its event observer; called once, after the
  // observer is shared, so that its handlers may refer to it.
  void createPeerConnection(const webrtc::PeerConnectionInterface::RTCConfiguration& config);
  // Closes the connection: no handler is called any more once it returns. Idempotent.
  void close();
  // True once the ICE connection has been connected at least once.
  bool hasConnected() const { return m_connected.load(); }
  // Starts a new wait for the ICE connection; the number identifies it (see isLatestWait).
  uint64_t startConnectWait() { return ++m_connectWaits; }
  bool isLatestWait(uint64_t wait) const { return m_connectWaits.load() == wait; }

  // The labels of the streams that this connection sends, remembered when they are attached,
  // so that hang-ups ask no connection while they hold the peer map.
  void rememberStreamLabels();
  bool sendsStream(const std::string& label) const;
  std::vector<std::string> streamLabels() const;

 private:
  void clearIceCandidateList();

  PeerConnectionManager* m_peerConnectionManager;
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
  std::atomic<bool> m_connected{false};
  std::atomic<uint64_t> m_connectWaits{0};
  mutable std::mutex m_streamLabelsMutex;
  std::vector<std::string> m_streamLabels;
  const int64_t m_creationTime;
  std::atomic<webrtc::PeerConnectionInterface::IceGatheringState> m_gatheringState{
      webrtc::PeerConnectionInterface::kIceGatheringNew};
};
