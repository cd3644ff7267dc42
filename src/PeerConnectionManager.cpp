/*
 * Sets up the WebRTC stack that the peer connections run on and lists the media a client can ask
 * for. The constructor starts a worker thread and builds the audio device module on it, falling
 * back to a fake module when the real one fails. It then starts a signaling thread, builds the
 * peer connection factory with built-in or pass-through video codecs, and registers routes last.
 * The destructor refuses new calls, hangs up every peer twice around waiting for calls in flight,
 * stops the peer tasks and releases the audio module on the worker thread. The list methods turn
 * ICE server URLs, capture devices, sources and configured entries into JSON.
 */
#include "PeerConnectionManager.h"

#include "CapturerFactory.h"
#include "IceServer.h"
#include "PeerConnectionObserver.h"
#include "VideoDecoderFactory.h"
#include "VideoEncoderFactory.h"
#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "modules/audio_device/include/fake_audio_device.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "rtc_base/logging.h"

namespace {

// With the null codec, encoded frames pass through without being decoded and re-encoded. Each
// call makes a new instance: the instances share nothing.
std::unique_ptr<webrtc::VideoEncoderFactory> createVideoEncoderFactory(bool useNullCodec) {
  if (useNullCodec) return std::make_unique<VideoEncoderFactory>();
  return webrtc::CreateBuiltinVideoEncoderFactory();
}

std::unique_ptr<webrtc::VideoDecoderFactory> createVideoDecoderFactory(bool useNullCodec) {
  if (useNullCodec) return std::make_unique<VideoDecoderFactory>();
  return webrtc::CreateBuiltinVideoDecoderFactory();
}

}  // namespace

PeerConnectionManager::PeerConnectionManager(const std::list<std::string>& iceServerList,
                                             const Json::Value& config,
                                             webrtc::AudioDeviceModule::AudioLayer audioLayer,
                                             const std::string& publishFilter,
                                             const std::string& webrtcUdpPortRange,
                                             bool useNullCodec, bool usePlanB,
                                             int maxPeerConnections)
    : m_signalingThread(rtc::Thread::Create()),
      m_workerThread(rtc::Thread::Create()),
      m_audioDecoderFactory(webrtc::CreateBuiltinAudioDecoderFactory()),
      m_taskQueueFactory(webrtc::CreateDefaultTaskQueueFactory()),
      m_videoDecoderFactory(createVideoDecoderFactory(useNullCodec)),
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
  // The worker thread must be started before BlockingCall, and the audio module is created on it
  // so that it lives on the thread the media engine uses it from.
  m_workerThread->BlockingCall([this, audioLayer] { createAudioModule(audioLayer); });

  m_signalingThread->SetName("signaling", nullptr);
  m_signalingThread->Start();

  // The factory takes the threads and the audio module just prepared, so both threads must be
  // running and the module set before this call.
  m_peerConnectionFactory = webrtc::CreateModularPeerConnectionFactory(
      CreatePeerConnectionFactoryDependencies(m_signalingThread.get(), m_workerThread.get(),
                                              m_audioDeviceModule, m_audioDecoderFactory,
                                              useNullCodec));
  // Routes are registered only once the factory exists, since any route call may create a peer
  // connection through it.
  registerRoutes();
}

PeerConnectionManager::~PeerConnectionManager() {
  // New route calls are refused at once, however many keep coming; the calls in flight stop
  // waiting for negotiations, and closing every peer ends what they still wait for.
  m_access->beginClose();
  m_stopping = true;
  hangUpAll();
  m_access->waitIdle();
  // No connection may outlive the factory and the threads it runs on, also none that a call in
  // flight entered after the first round.
  hangUpAll();
  // Peer tasks such as the ICE connect timeouts capture this manager; they are stopped only after
  // the last hang-up, so none runs on a destroyed manager.
  m_peerTasks.stop();
  // The audio module is released on the worker thread, where it was created.
  m_workerThread->BlockingCall([this] { m_audioDeviceModule = nullptr; });
}

void PeerConnectionManager::createAudioModule(webrtc::AudioDeviceModule::AudioLayer audioLayer) {
  m_audioDeviceModule = webrtc::AudioDeviceModule::Create(audioLayer, m_taskQueueFactory.get());
  if (!m_audioDeviceModule || m_audioDeviceModule->Init() != 0) {
    RTC_LOG(LS_WARNING) << "audio init fails -> disable audio capture";
    // The fake module does not count references: one lives as long as the process, held here.
    static webrtc::FakeAudioDeviceModule* const fakeModule = new webrtc::FakeAudioDeviceModule();
    m_audioDeviceModule = fakeModule;
  }
}

webrtc::PeerConnectionFactoryDependencies
PeerConnectionManager::CreatePeerConnectionFactoryDependencies(
    rtc::Thread* signalingThread, rtc::Thread* workerThread,
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule,
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory, bool useNullCodec) {
  webrtc::PeerConnectionFactoryDependencies dependencies;
  // A null network thread leaves WebRTC to create and own one itself.
  dependencies.network_thread = nullptr;
  dependencies.worker_thread = workerThread;
  dependencies.signaling_thread = signalingThread;
  // The task queue factory is owned by the dependencies; the event log factory and the media
  // engine only get raw pointers to it, so it must travel with the dependencies to the peer
  // connection factory.
  dependencies.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory();
  dependencies.call_factory = webrtc::CreateCallFactory();
  dependencies.event_log_factory =
      std::make_unique<webrtc::RtcEventLogFactory>(dependencies.task_queue_factory.get());

  cricket::MediaEngineDependencies mediaDependencies;
  mediaDependencies.task_queue_factory = dependencies.task_queue_factory.get();
  mediaDependencies.adm = std::move(audioDeviceModule);
  mediaDependencies.audio_encoder_factory = webrtc::CreateBuiltinAudioEncoderFactory();
  mediaDependencies.audio_decoder_factory = std::move(audioDecoderFactory);
  mediaDependencies.audio_processing = webrtc::AudioProcessingBuilder().Create();
  // Fresh codec factories are made here because the media engine takes sole ownership of them.
  mediaDependencies.video_encoder_factory = createVideoEncoderFactory(useNullCodec);
  mediaDependencies.video_decoder_factory = createVideoDecoderFactory(useNullCodec);
  dependencies.media_engine = cricket::CreateMediaEngine(std::move(mediaDependencies));
  return dependencies;
}

// Produces {"iceServers":[{"urls":[url],"username":...,"credential":...}]}, one entry per
// configured server. The client's IP is passed to iceServerFromUrl, so the URL may differ per
// client. An empty user or password leaves that key out, and an empty server list gives
// {"iceServers":[]}.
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

namespace {

Json::Value jsonList(const std::list<std::string>& urls) {
  Json::Value list(Json::arrayValue);
  for (const std::string& url : urls) list.append(url);
  return list;
}

}  // namespace

// Capture devices come first, each with its paired audio URL when m_videoAudioMap has one. Video
// sources follow, without audio, and configured entries come last.
const Json::Value PeerConnectionManager::getMediaList() {
  Json::Value value(Json::arrayValue);
  for (const std::string& url :
       CapturerFactory::GetVideoCaptureDeviceList(m_publishFilter, m_useNullCodec)) {
    Json::Value media;
    media["video"] = url;
    auto audioIt = m_videoAudioMap.find(url);
    if (audioIt != m_videoAudioMap.end()) media["audio"] = audioIt->second;
    value.append(media);
  }
  for (const std::string& url :
       CapturerFactory::GetVideoSourceList(m_publishFilter, m_useNullCodec)) {
    Json::Value media;
    media["video"] = url;
    value.append(media);
  }
  if (m_config.isObject()) {
    for (const std::string& name : m_config.getMemberNames()) {
      Json::Value media = m_config[name];
      // Only objects carry stream members; anything else is listed as configured.
      if (media.isObject()) {
        // A configured object's stream values are replaced by the entry's own name, so clients ask
        // for the entry by name. For example, {"cam":{"video":"x","audio":"y"}} is listed as
        // {"video":"cam","audio":"cam"}.
        if (media.isMember("video")) media["video"] = name;
        if (media.isMember("audio")) media["audio"] = name;
      }
      value.append(media);
    }
  }
  return value;
}

const Json::Value PeerConnectionManager::getVideoDeviceList() {
  return jsonList(CapturerFactory::GetVideoCaptureDeviceList(m_publishFilter, m_useNullCodec));
}

const Json::Value PeerConnectionManager::getAudioDeviceList() {
  return jsonList(CapturerFactory::GetAudioCaptureDeviceList(m_publishFilter, m_audioDeviceModule));
}

const Json::Value PeerConnectionManager::getAudioPlayoutList() {
  return jsonList(CapturerFactory::GetAudioPlayoutDeviceList(m_publishFilter, m_audioDeviceModule));
}
