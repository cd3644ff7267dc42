#pragma once

#include <json/json.h>

#include <atomic>
#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "HttpServerRequestHandler.h"
#include "ManagerAccess.h"
#include "TaskRunner.h"
#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/peer_connection_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/thread.h"

class DescriptionPromise;

// Owns the media library's peer-connection factory and everything that peer connections share:
// the "signaling" and "worker" threads, the open peer connections, the shared sources and the API
// routes. One per process, created by main and deleted by the interrupt handler. Route functions
// call it from CivetWeb's threads concurrently; lock order: peer map before stream map, and
// nothing that runs on the signaling thread takes either.
class PeerConnectionManager {
 public:
  class PeerConnectionObserver;
  class DataChannelObserver;
  class CreateSessionDescriptionObserver;
  class SetSessionDescriptionObserver;
  class PeerConnectionStatsCollectorCallback;
  class VideoSink;
  class AudioSink;

  PeerConnectionManager(const std::list<std::string>& iceServerList, const Json::Value& config,
                        webrtc::AudioDeviceModule::AudioLayer audioLayer,
                        const std::string& publishFilter, const std::string& webrtcUdpPortRange,
                        bool useNullCodec, bool usePlanB, int maxPeerConnections);
  virtual ~PeerConnectionManager();
  PeerConnectionManager(const PeerConnectionManager&) = delete;
  PeerConnectionManager& operator=(const PeerConnectionManager&) = delete;

  // A peer whose ICE connection has not come up this long after its description was set is
  // hung up, as a failed one is.
  static constexpr std::chrono::milliseconds kIceConnectTimeout{30000};

  bool isInitialized() const { return m_peerConnectionFactory != nullptr; }
  const RouteTable& getHttpApi() const { return m_routes; }

  const Json::Value getMediaList();
  const Json::Value getVideoDeviceList();
  const Json::Value getAudioDeviceList();
  const Json::Value getAudioPlayoutList();
  const Json::Value getIceServers(const std::string& clientIp);
  const Json::Value call(const std::string& peerid, const std::string& videourl,
                         const std::string& audiourl, const std::string& options,
                         const Json::Value& jmessage);
  HttpResult whep(const std::string& method, const std::string& url, const std::string& peerid,
                  const std::string& videourl, const std::string& audiourl,
                  const std::string& options, const Json::Value& in);
  const Json::Value hangUp(const std::string& peerid);
  const Json::Value createOffer(const std::string& peerid, const std::string& videourl,
                                const std::string& audiourl, const std::string& options);
  const Json::Value setAnswer(const std::string& peerid, const Json::Value& jmessage);
  const Json::Value getIceCandidateList(const std::string& peerid);
  const Json::Value addIceCandidate(const std::string& peerid, const Json::Value& jmessage);
  const Json::Value getPeerConnectionList();
  const Json::Value getStreamList();

 private:
  using StreamSources = std::pair<rtc::scoped_refptr<webrtc::VideoTrackSourceInterface>,
                                  rtc::scoped_refptr<webrtc::AudioSourceInterface>>;

  void registerRoutes();
  void createAudioModule(webrtc::AudioDeviceModule::AudioLayer audioLayer);
  webrtc::PeerConnectionFactoryDependencies CreatePeerConnectionFactoryDependencies(
      rtc::Thread* signalingThread, rtc::Thread* workerThread,
      rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule,
      rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, bool useNullCodec);

  using Observer = std::shared_ptr<PeerConnectionObserver>;

  // A new observer; its connection is null when the library refused it or when the process is
  // short of file descriptors or threads.
  Observer CreatePeerConnection(const std::string& peerid);
  // The peer to evict, other than `keep`, so that one more fits under the maximum; the caller
  // holds m_peerMapMutex.
  std::string oldestPeerIdLocked(const std::string& keep) const;
  std::unique_ptr<webrtc::SessionDescriptionInterface> getAnswer(
      const std::string& peerid, const std::string& sdp, const std::string& videourl,
      const std::string& audiourl, const std::string& options, bool waitgatheringcompletion);
  std::unique_ptr<webrtc::SessionDescriptionInterface> getAnswer(
      const std::string& peerid, webrtc::SessionDescriptionInterface* session_description,
      const std::string& videourl, const std::string& audiourl, const std::string& options,
      bool waitgatheringcompletion);
  // Enters the observer under its peer id. Under one lock, an older connection with the same id
  // and, with a maximum, the oldest peers are taken out to make room; they are hung up after.
  void insertPeer(const std::string& peerid, const Observer& observer);
  // The observer under that id, or null; the map's lock is held only for the look-up.
  Observer findPeer(const std::string& peerid);
  // Hangs the peer up only while the map still holds that very observer (not a newer one under
  // the same id); an observer that is no longer in the map is closed all the same.
  bool hangUpIfCurrent(const std::string& peerid, const Observer& observer);
  // Hang-ups that do not answer a request: run on m_peerTasks, never on the signaling thread.
  void hangUpLater(const std::string& peerid, std::weak_ptr<PeerConnectionObserver> observer);
  // A peer whose ICE has not connected within kIceConnectTimeout is hung up as a failed one.
  void startConnectTimeout(const Observer& observer);
  // Waits for a negotiation step: false on time-out or when the manager is going away.
  bool waitStep(DescriptionPromise& promise, const webrtc::SessionDescriptionInterface*& desc);

  bool AddStreams(rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection,
                  const std::string& videourl, const std::string& audiourl,
                  const std::string& options);
  rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> createVideoSource(
      const std::string& videourl, const std::map<std::string, std::string>& opts);
  rtc::scoped_refptr<webrtc::AudioSourceInterface> createAudioSource(
      const std::string& audiourl, const std::map<std::string, std::string>& opts);
  bool streamStillUsed(const std::string& streamLabel);
  // Takes the entry out of the map and the streams that nobody else sends out of the stream map;
  // the caller holds m_peerMapMutex.
  Observer removePeerLocked(std::map<std::string, Observer>::iterator it,
                            std::vector<StreamSources>& released);
  // Moves the sources of the streams that a removed peer sent and no peer in the map still
  // sends out of the stream map; the caller holds m_peerMapMutex.
  void releaseUnusedStreamsLocked(const PeerConnectionObserver& removed,
                                  std::vector<StreamSources>& released);
  // Removes the tracks and closes the connection of a peer taken out of the map; no lock held.
  static void closePeer(const std::string& peerid, const Observer& observer);
  // The same on m_peerTasks, so that the request that ends a peer need not wait for it.
  void closePeerLater(const std::string& peerid, const Observer& observer);
  void hangUpAll();

  std::unique_ptr<rtc::Thread> m_signalingThread;
  std::unique_ptr<rtc::Thread> m_workerThread;
  rtc::scoped_refptr<webrtc::AudioDecoderFactory> m_audioDecoderFactory;
  std::unique_ptr<webrtc::TaskQueueFactory> m_taskQueueFactory;
  rtc::scoped_refptr<webrtc::AudioDeviceModule> m_audioDeviceModule;
  std::unique_ptr<webrtc::VideoDecoderFactory> m_videoDecoderFactory;
  rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> m_peerConnectionFactory;
  std::mutex m_peerMapMutex;
  // Holds its observers; hangUp takes them out and closes them.
  std::map<std::string, Observer> m_peerConnectionObserverMap;
  std::map<std::string, StreamSources> m_streamMap;
  std::mutex m_streamMapMutex;
  std::list<std::string> m_iceServerList;
  const Json::Value m_config;
  std::map<std::string, std::string> m_videoAudioMap;
  const std::regex m_publishFilter;
  RouteTable m_routes;
  const std::string m_webrtcPortRange;
  const bool m_useNullCodec;
  const bool m_usePlanB;
  const int m_maxPeerConnections;
  // Shared with every route function; closed first on destruction.
  std::shared_ptr<ManagerAccess<PeerConnectionManager>> m_access;
  // Set when destruction begins: negotiation waits in flight give up at once.
  std::atomic<bool> m_stopping{false};
  // Hang-ups after ICE failures and connect time-outs, and closes off the
  // request; stopped before the threads go. Several run at once: a close may
  // wait for the signaling thread or for a source to stop, and a peer's hang-up
  // must not queue behind a burst of others.
  static constexpr size_t kHangUpThreads = 4;
  TaskRunner m_peerTasks{"peer-tasks", kHangUpThreads};
};
