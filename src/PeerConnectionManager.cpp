#include "PeerConnectionManager.h"

#include "IceServer.h"
#include "rtc_base/logging.h"

PeerConnectionManager::PeerConnectionManager(const std::list<std::string>& iceServerList,
                                             const Json::Value& config, int /*audioLayer*/,
                                             const std::string& publishFilter,
                                             const std::string& webrtcUdpPortRange,
                                             bool useNullCodec, bool usePlanB,
                                             int maxPeerConnections)
    : m_signalingThread(rtc::Thread::Create()),
      m_workerThread(rtc::Thread::Create()),
      m_iceServerList(iceServerList),
      m_config(config),
      m_publishFilter(publishFilter, std::regex::ECMAScript),
      m_webrtcPortRange(webrtcUdpPortRange),
      m_useNullCodec(useNullCodec),
      m_usePlanB(usePlanB),
      m_maxPeerConnections(maxPeerConnections),
      m_access(std::make_shared<ManagerAccess<PeerConnectionManager>>(this)) {
  m_workerThread->SetName("worker", nullptr);
  m_workerThread->Start();
  m_signalingThread->SetName("signaling", nullptr);
  m_signalingThread->Start();
  registerRoutes();
}

PeerConnectionManager::~PeerConnectionManager() {
  // Route calls in flight finish before anything goes; later ones find the manager gone.
  m_access->close();
}

bool PeerConnectionManager::isInitialized() const {
  return m_signalingThread != nullptr && m_workerThread != nullptr;
}

const Json::Value PeerConnectionManager::getMediaList() { return Json::Value(); }
const Json::Value PeerConnectionManager::getVideoDeviceList() { return Json::Value(); }
const Json::Value PeerConnectionManager::getAudioDeviceList() { return Json::Value(); }
const Json::Value PeerConnectionManager::getAudioPlayoutList() { return Json::Value(); }
const Json::Value PeerConnectionManager::getIceServers(const std::string& clientIp) {
  Json::Value urls(Json::arrayValue);
  for (const std::string& iceServer : m_iceServerList) {
    const IceServer srv = iceServerFromUrl(iceServer, clientIp);
    RTC_LOG(LS_INFO) << "ICE URL:" << srv.url;
    Json::Value server;
    server["urls"].append(srv.url);
    if (!srv.user.empty()) server["username"] = srv.user;
    if (!srv.pass.empty()) server["credential"] = srv.pass;
    urls.append(server);
  }
  Json::Value iceServers;
  iceServers["iceServers"] = urls;
  return iceServers;
}
const Json::Value PeerConnectionManager::call(const std::string&, const std::string&,
                                              const std::string&, const std::string&,
                                              const Json::Value&) {
  return Json::Value();
}
HttpResult PeerConnectionManager::whep(const std::string&, const std::string&, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       const Json::Value&) {
  return HttpResult(501, {}, Json::Value());
}
const Json::Value PeerConnectionManager::hangUp(const std::string&) { return Json::Value(); }
const Json::Value PeerConnectionManager::createOffer(const std::string&, const std::string&,
                                                     const std::string&, const std::string&) {
  return Json::Value();
}
const Json::Value PeerConnectionManager::setAnswer(const std::string&, const Json::Value&) {
  return Json::Value();
}
const Json::Value PeerConnectionManager::getIceCandidateList(const std::string&) {
  return Json::Value();
}
const Json::Value PeerConnectionManager::addIceCandidate(const std::string&, const Json::Value&) {
  return Json::Value();
}
const Json::Value PeerConnectionManager::getPeerConnectionList() { return Json::Value(); }
const Json::Value PeerConnectionManager::getStreamList() { return Json::Value(); }
