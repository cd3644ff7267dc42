/*
 * Handles the signaling requests for peer connections: answering an offer, making an offer,
 * applying an answer and adding ICE candidates. Each new peer is built by CreatePeerConnection and
 * put in the map by insertPeer, which replaces an older peer with the same id and evicts the
 * oldest beyond the maximum, all under m_peerMapMutex. WebRTC's asynchronous steps are awaited
 * through DescriptionPromise, bounded by a timeout and by m_stopping. Descriptions are read on the
 * signaling thread. A successful negotiation step starts an ICE connect timeout, and a failed one
 * hangs the peer up at once.
 */
#include <limits>
#include <thread>
#include <vector>

#include "ApiRoutes.h"
#include "IceServer.h"
#include "PeerConnectionManager.h"
#include "PeerConnectionObserver.h"
#include "PeerEviction.h"
#include "ProcessLimits.h"
#include "SessionDescriptionObservers.h"
#include "StreamOptions.h"
#include "rtc_base/logging.h"

namespace {

// Bound for each asynchronous negotiation step, in milliseconds.
constexpr int kNegotiationTimeoutMs = 5000;

// Builds the {"type","sdp"} message a client expects. The description must be read on the thread
// that owns it, which is why callers run this on the signaling thread.
Json::Value descriptionMessage(const webrtc::SessionDescriptionInterface& desc) {
  std::string sdp;
  desc.ToString(&sdp);
  Json::Value message;
  message["type"] = desc.type();
  message["sdp"] = sdp;
  return message;
}

// A text member, or nothing when it is missing or not a text.
bool stringMember(const Json::Value& body, const char* name, std::string& value) {
  if (!body.isObject() || !body.isMember(name)) return false;
  const Json::Value& member = body[name];
  if (!member.isString()) return false;
  value = member.asString();
  return true;
}

// An integer member, also given as a numeric text.
bool intMember(const Json::Value& body, const char* name, int& value) {
  if (!body.isObject() || !body.isMember(name)) return false;
  const Json::Value& member = body[name];
  if (member.isInt()) {
    value = member.asInt();
    return true;
  }
  if (member.isString()) {
    const std::string text = member.asString();
    char* end = nullptr;
    // Base 10 with the whole text required: "42" gives 42 and "-3" gives -3, while "42x" stops at
    // 'x' and "" leaves end at the start, so both are refused. The value is range-checked before
    // narrowing to int.
    const long parsed = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || parsed < std::numeric_limits<int>::min() ||
        parsed > std::numeric_limits<int>::max()) {
      return false;
    }
    value = static_cast<int>(parsed);
    return true;
  }
  return false;
}

}  // namespace

// Must be called with m_peerMapMutex held. The peer under keep, the one being inserted, is left
// out so it can never be chosen. An empty result means no peer qualifies.
std::string PeerConnectionManager::oldestPeerIdLocked(const std::string& keep) const {
  std::vector<PeerAge> peers;
  peers.reserve(m_peerConnectionObserverMap.size());
  for (const auto& [peerid, observer] : m_peerConnectionObserverMap) {
    if (peerid != keep) peers.push_back({peerid, observer->getCreationTime()});
  }
  return peerToEvict(peers, m_maxPeerConnections);
}

PeerConnectionManager::Observer PeerConnectionManager::CreatePeerConnection(
    const std::string& peerid) {
  // The observer is returned even when no connection is built; callers detect that through a null
  // getPeerConnection().
  auto observer = std::make_shared<PeerConnectionObserver>(this, peerid);
  // The media library ends the process when it cannot make a pipe or a thread: refuse first.
  const ResourceUsage usage = currentResourceUsage();
  if (!hasRoomForPeer(usage, currentResourceLimits())) {
    RTC_LOG(LS_ERROR) << __func__ << " peerid:" << peerid
                      << " refused: too few file descriptors or threads left (open files:"
                      << usage.openFds << " threads:" << usage.threads << ")";
    return observer;
  }

  webrtc::PeerConnectionInterface::RTCConfiguration config;
  if (m_usePlanB) {
    // Today's peers and our transport speak unified plan only.
    RTC_LOG(LS_WARNING) << "plan-B SDP is not available, unified plan is used for peerid:"
                        << peerid;
  }
  // Unified plan is forced whatever m_usePlanB says; the flag only triggers the warning above.
  config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
  for (const std::string& iceServer : m_iceServerList) {
    // Servers are resolved without a client IP here, unlike getIceServers.
    const IceServer srv = iceServerFromUrl(iceServer, "");
    webrtc::PeerConnectionInterface::IceServer server;
    server.uri = srv.url;
    server.username = srv.user;
    server.password = srv.pass;
    config.servers.push_back(server);
  }
  // The port range limits the local ports used for ICE candidates.
  const auto [minPort, maxPort] = parsePortRange(m_webrtcPortRange);
  config.port_allocator_config.min_port = minPort;
  config.port_allocator_config.max_port = maxPort;
  RTC_LOG(LS_INFO) << __func__ << " peerid:" << peerid << " webrtcPortRange:" << minPort << ":"
                   << maxPort;
  observer->createPeerConnection(config);
  return observer;
}

void PeerConnectionManager::insertPeer(const std::string& peerid, const Observer& observer) {
  // Peers to close and sources to release are gathered under the lock and acted on after it is
  // released, so closing never runs while the map is locked.
  std::vector<std::pair<std::string, Observer>> removed;
  std::vector<StreamSources> released;
  {
    const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
    // An older connection under the same id gives way to the new one. The new one is in the
    // map before the streams of those that go are looked at, so that a source they share stays.
    const auto [it, inserted] = m_peerConnectionObserverMap.try_emplace(peerid, observer);
    if (!inserted) {
      RTC_LOG(LS_INFO) << "hangUp " << peerid << " (replaced by a new connection)";
      RTC_LOG(LS_ERROR) << "Remove PeerConnection peerid:" << peerid;
      Observer old = std::exchange(it->second, observer);
      releaseUnusedStreamsLocked(*old, released);
      removed.emplace_back(peerid, std::move(old));
    }
    // Checked and filled under the same lock, so parallel calls never exceed the maximum.
    while (m_maxPeerConnections > 0 &&
           m_peerConnectionObserverMap.size() > static_cast<size_t>(m_maxPeerConnections)) {
      const std::string oldest = oldestPeerIdLocked(peerid);
      // An empty id means nothing else can go; breaking avoids looping forever.
      if (oldest.empty()) break;
      RTC_LOG(LS_INFO) << "hangUp " << oldest << " (evicted)";
      removed.emplace_back(oldest, removePeerLocked(m_peerConnectionObserverMap.find(oldest),
                                                    released));
    }
  }
  // Closed before the new connection opens its sources, as a hang-up before the call would.
  for (const auto& [id, old] : removed) closePeer(id, old);
}

// A copy of the shared pointer is returned, so the peer stays alive after the lock is released.
PeerConnectionManager::Observer PeerConnectionManager::findPeer(const std::string& peerid) {
  const std::lock_guard<std::mutex> peerlock(m_peerMapMutex);
  const auto it = m_peerConnectionObserverMap.find(peerid);
  return it == m_peerConnectionObserverMap.end() ? nullptr : it->second;
}

bool PeerConnectionManager::waitStep(DescriptionPromise& promise,
                                     const webrtc::SessionDescriptionInterface*& desc) {
  // The wait ends on success, after kNegotiationTimeoutMs or when m_stopping is set, so shutdown
  // does not sit out the full timeout.
  return promise.wait(kNegotiationTimeoutMs, desc, m_stopping);
}

void PeerConnectionManager::startConnectTimeout(const Observer& observer) {
  // Each call takes a new wait token. Only the timer holding the latest token may act, so an
  // earlier step's timer does nothing once a later step has restarted the wait.
  const uint64_t wait = observer->startConnectWait();
  // The task holds only a weak pointer, so a pending timeout does not keep a hung-up peer alive.
  m_peerTasks.postAfter(kIceConnectTimeout, [this, weak = std::weak_ptr(observer), wait] {
    const Observer peer = weak.lock();
    if (!peer || peer->hasConnected() || !peer->isLatestWait(wait)) return;
    RTC_LOG(LS_WARNING) << "ICE not connected within " << kIceConnectTimeout.count() / 1000
                        << " s, hang up peerid:" << peer->getPeerId();
    hangUpIfCurrent(peer->getPeerId(), peer);
  });
}

const Json::Value PeerConnectionManager::call(const std::string& peerid,
                                              const std::string& videourl,
                                              const std::string& audiourl,
                                              const std::string& options,
                                              const Json::Value& jmessage) {
  RTC_LOG(LS_INFO) << __func__ << " video:" << videourl << " audio:" << audiourl
                   << " options:" << options;
  std::string type;
  std::string sdp;
  // The type is required but not checked; the SDP is always parsed as an offer by getAnswer.
  if (!stringMember(jmessage, "type", type) || !stringMember(jmessage, "sdp", sdp)) {
    RTC_LOG(LS_WARNING) << "Can't parse received message.";
    return Json::Value();
  }
  const std::unique_ptr<webrtc::SessionDescriptionInterface> answer =
      getAnswer(peerid, sdp, videourl, audiourl, options, false);
  if (!answer) {
    RTC_LOG(LS_ERROR) << "Failed to create answer - no SDP";
    return Json::Value();
  }
  return descriptionMessage(*answer);
}

std::unique_ptr<webrtc::SessionDescriptionInterface> PeerConnectionManager::getAnswer(
    const std::string& peerid, const std::string& sdp, const std::string& videourl,
    const std::string& audiourl, const std::string& options, bool waitgatheringcompletion) {
  // The error output is not requested; a parse failure shows only as null.
  webrtc::SessionDescriptionInterface* offer =
      webrtc::CreateSessionDescription(webrtc::SessionDescriptionInterface::kOffer, sdp, nullptr);
  if (offer == nullptr) {
    RTC_LOG(LS_WARNING) << "Can't parse received session description message.";
    return nullptr;
  }
  return getAnswer(peerid, offer, videourl, audiourl, options, waitgatheringcompletion);
}

std::unique_ptr<webrtc::SessionDescriptionInterface> PeerConnectionManager::getAnswer(
    const std::string& peerid, webrtc::SessionDescriptionInterface* session_description,
    const std::string& videourl, const std::string& audiourl, const std::string& options,
    bool waitgatheringcompletion) {
  // Ownership of the offer is taken first, so every early return frees it.
  std::unique_ptr<webrtc::SessionDescriptionInterface> offer(session_description);
  const Observer peer = CreatePeerConnection(peerid);
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = peer->getPeerConnection();
  if (!pc) {
    RTC_LOG(LS_ERROR) << "Failed to initialize PeerConnection";
    return nullptr;
  }
  RTC_LOG(LS_INFO) << "nbStreams local:" << pc->GetSenders().size()
                   << " remote:" << pc->GetReceivers().size()
                   << " localDescription:" << pc->local_description();
  // The peer goes into the map before its streams are added, so replaced or evicted peers release
  // their sources first.
  insertPeer(peerid, peer);

  if (!AddStreams(pc, videourl, audiourl, options)) {
    RTC_LOG(LS_WARNING) << "Can't add stream";
  }
  peer->rememberStreamLabels();

  auto remotePromise = std::make_shared<DescriptionPromise>();
  // SetRemoteDescription takes ownership of the released offer; the result arrives through the
  // promise.
  pc->SetRemoteDescription(
      rtc::make_ref_counted<SetSessionDescriptionObserver>(pc, remotePromise).get(),
      offer.release());
  const webrtc::SessionDescriptionInterface* remote = nullptr;
  // A failed remote description is only logged. CreateAnswer is still tried, and the answer's wait
  // decides the outcome.
  if (waitStep(*remotePromise, remote)) {
    RTC_LOG(LS_INFO) << "remote_description is ready";
  } else {
    RTC_LOG(LS_WARNING) << "remote_description is NULL";
  }

  auto answerPromise = std::make_shared<DescriptionPromise>();
  pc->CreateAnswer(
      rtc::make_ref_counted<CreateSessionDescriptionObserver>(pc, answerPromise).get(),
      webrtc::PeerConnectionInterface::RTCOfferAnswerOptions());

  if (waitgatheringcompletion) {
    // At most 5 tries of 250 ms, so about 1.25 s, ending early when gathering completes or
    // shutdown begins; the answer is returned whether gathering completed or not.
    for (int attempts = 5; attempts > 0 && !m_stopping &&
                           peer->getGatheringState() !=
                               webrtc::PeerConnectionInterface::kIceGatheringComplete;
         --attempts) {
      RTC_LOG(LS_ERROR) << "waiting..." << attempts;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  const webrtc::SessionDescriptionInterface* answer = nullptr;
  std::unique_ptr<webrtc::SessionDescriptionInterface> copy;
  if (!waitStep(*answerPromise, answer)) {
    RTC_LOG(LS_ERROR) << "Failed to create answer - timeout";
  } else if (answer == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to create answer - no SDP";
  } else {
    // The description belongs to the connection: copy it on its thread, with the candidates so
    // far.
    copy = m_signalingThread->BlockingCall([pc] {
      const webrtc::SessionDescriptionInterface* local = pc->local_description();
      return local ? local->Clone() : nullptr;
    });
  }
  if (!copy) {
    // Nobody can reach a peer whose answer never left: it goes at once, with its source.
    hangUpIfCurrent(peerid, peer);
    return nullptr;
  }
  // The connect timeout starts only once an answer can reach the client.
  startConnectTimeout(peer);
  return copy;
}

const Json::Value PeerConnectionManager::createOffer(const std::string& peerid,
                                                     const std::string& videourl,
                                                     const std::string& audiourl,
                                                     const std::string& options) {
  RTC_LOG(LS_INFO) << __func__ << " video:" << videourl << " audio:" << audiourl
                   << " options:" << options;
  const Observer peer = CreatePeerConnection(peerid);
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc = peer->getPeerConnection();
  if (!pc) {
    RTC_LOG(LS_ERROR) << "Failed to initialize PeerConnection";
    return Json::Value();
  }
  if (!AddStreams(pc, videourl, audiourl, options)) {
    RTC_LOG(LS_WARNING) << "Can't add stream";
  }
  peer->rememberStreamLabels();
  // Unlike getAnswer, the peer is inserted only after its streams are added.
  insertPeer(peerid, peer);

  auto promise = std::make_shared<DescriptionPromise>();
  webrtc::PeerConnectionInterface::RTCOfferAnswerOptions rtcoptions;
  // Receive counts of zero make the offer send-only from this side.
  rtcoptions.offer_to_receive_video = 0;
  rtcoptions.offer_to_receive_audio = 0;
  pc->CreateOffer(rtc::make_ref_counted<CreateSessionDescriptionObserver>(pc, promise).get(),
                  rtcoptions);
  const webrtc::SessionDescriptionInterface* offer = nullptr;
  Json::Value answer;
  if (!waitStep(*promise, offer)) {
    RTC_LOG(LS_ERROR) << "Failed to create offer - timeout";
  } else if (offer == nullptr) {
    RTC_LOG(LS_ERROR) << "Failed to create offer - no session";
  } else {
    answer = m_signalingThread->BlockingCall([offer] { return descriptionMessage(*offer); });
  }
  if (answer.isNull()) {
    // The offer never left: nobody can answer it, the peer and its source go at once.
    hangUpIfCurrent(peerid, peer);
    return answer;
  }
  // The peer's answer may take a while to come (a person pasting it): the same bound applies.
  startConnectTimeout(peer);
  return answer;
}

const Json::Value PeerConnectionManager::setAnswer(const std::string& peerid,
                                                   const Json::Value& jmessage) {
  RTC_LOG(LS_INFO) << jsonToString(jmessage);
  // Errors come back as {"error": text}; an unknown peer or one without a connection gets a null
  // value.
  Json::Value answer;
  std::string type;
  std::string sdp;
  if (!stringMember(jmessage, "type", type) || !stringMember(jmessage, "sdp", sdp)) {
    RTC_LOG(LS_WARNING) << "Can't parse received message.";
    answer["error"] = "Can't parse received message.";
    return answer;
  }
  std::unique_ptr<webrtc::SessionDescriptionInterface> desc(
      webrtc::CreateSessionDescription(type, sdp, nullptr));
  if (!desc) {
    RTC_LOG(LS_WARNING) << "Can't parse received session description message.";
    answer["error"] = "Can't parse received session description message.";
    return answer;
  }
  RTC_LOG(LS_ERROR) << "From peerid:" << peerid
                    << " received session description :" << desc->type();

  // The observer is held, not the map's lock: waiting here stalls nobody else.
  const Observer peer = findPeer(peerid);
  const rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc =
      peer ? peer->getPeerConnection() : nullptr;
  if (!pc) return answer;

  auto promise = std::make_shared<DescriptionPromise>();
  pc->SetRemoteDescription(rtc::make_ref_counted<SetSessionDescriptionObserver>(pc, promise).get(),
                           desc.release());
  const webrtc::SessionDescriptionInterface* result = nullptr;
  if (!waitStep(*promise, result)) {
    RTC_LOG(LS_WARNING) << "Can't get remote description.";
    answer["error"] = "Can't get remote description.";
    return answer;
  }
  RTC_LOG(LS_INFO) << "remote_description is ready";
  if (result == nullptr) {
    answer["error"] = "Can't get remote description.";
    return answer;
  }
  // The timer restarts here, replacing the one started with the offer, now that the peer's answer
  // is in.
  startConnectTimeout(peer);
  // The applied remote description is read on the signaling thread, which owns it.
  return m_signalingThread->BlockingCall([result] { return descriptionMessage(*result); });
}

const Json::Value PeerConnectionManager::addIceCandidate(const std::string& peerid,
                                                         const Json::Value& jmessage) {
  std::string sdpMid;
  std::string candidateText;
  int sdpMLineIndex = 0;
  // sdpMLineIndex is optional and stays 0 when missing. If present, it must be an integer or
  // numeric text: 1 and "1" both pass, "one" refuses the whole message.
  const bool hasIndex = !jmessage.isObject() || !jmessage.isMember("sdpMLineIndex") ||
                        intMember(jmessage, "sdpMLineIndex", sdpMLineIndex);
  if (!stringMember(jmessage, "sdpMid", sdpMid) ||
      !stringMember(jmessage, "candidate", candidateText) || !hasIndex) {
    RTC_LOG(LS_WARNING) << "Can't parse received message:" << jsonToString(jmessage);
    return Json::Value();
  }
  const std::unique_ptr<webrtc::IceCandidateInterface> candidate(
      webrtc::CreateIceCandidate(sdpMid, sdpMLineIndex, candidateText, nullptr));
  if (!candidate) {
    RTC_LOG(LS_WARNING) << "Can't parse received candidate message.";
    return Json::Value();
  }
  bool added = false;
  const Observer peer = findPeer(peerid);
  if (const auto pc = peer ? peer->getPeerConnection() : nullptr) {
    added = pc->AddIceCandidate(candidate.get());
    if (!added) RTC_LOG(LS_WARNING) << "Failed to apply the received candidate";
  }
  // True only when the candidate was applied; an unknown peer, a missing connection or a rejected
  // candidate all give null.
  return added ? Json::Value(true) : Json::Value();
}
