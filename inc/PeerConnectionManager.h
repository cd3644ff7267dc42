#pragma once

#include <json/json.h>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>

#include "HttpServerRequestHandler.h"
#include "ManagerAccess.h"
#include "rtc_base/thread.h"

// Owns the media library's peer-connection factory and everything that peer connections share:
// the "signaling" and "worker" threads, the open peer connections, the shared sources and the API
// routes. One per process, created by main and deleted by the interrupt handler. Route functions
// call it from CivetWeb's threads concurrently; lock order: peer map before stream map.
class PeerConnectionManager {
 public:
  PeerConnectionManager(const std::list<std::string>& iceServerList, const Json::Value& config,
                        int audioLayer, const std::string& publishFilter,
                        const std::string& webrtcUdpPortRange, bool useNullCodec, bool usePlanB,
                        int maxPeerConnections);
  virtual ~PeerConnectionManager();
  PeerConnectionManager(const PeerConnectionManager&) = delete;
  PeerConnectionManager& operator=(const PeerConnectionManager&) = delete;

  bool isInitialized() const;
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
  void registerRoutes();

  std::unique_ptr<rtc::Thread> m_signalingThread;
  std::unique_ptr<rtc::Thread> m_workerThread;
  std::mutex m_peerMapMutex;
  std::mutex m_streamMapMutex;
  std::list<std::string> m_iceServerList;
  Json::Value m_config;
  std::map<std::string, std::string> m_videoAudioMap;
  std::regex m_publishFilter;
  RouteTable m_routes;
  std::string m_webrtcPortRange;
  bool m_useNullCodec;
  bool m_usePlanB;
  int m_maxPeerConnections;
  // Shared with every route function; closed first on destruction.
  std::shared_ptr<ManagerAccess<PeerConnectionManager>> m_access;
};
