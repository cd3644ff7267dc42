/*
 * Attaches media to a peer connection, sharing one set of sources per stream label. AddStreams
 * resolves configured names and options, and keys the stream by its urls and RTSP transport
 * options. It opens sources once per key into m_streamMap, then adds a video and an audio track
 * whose stream id is that label. Those stream ids are what the hang-up code later reads to release
 * unused sources. getStreamList lists the keys.
 */
#include "CapturerFactory.h"
#include "PeerConnectionManager.h"
#include "StreamOptions.h"
#include "rtc_base/logging.h"

namespace {

// A configured stream's member as text; "" when the stream or the member is missing.
std::string configuredText(const Json::Value& config, const std::string& name,
                           const char* member) {
  if (!config.isObject() || !config.isMember(name)) return "";
  const Json::Value& entry = config[name];
  if (!entry.isObject() || !entry.isMember(member) || !entry[member].isString()) return "";
  return entry[member].asString();
}

bool isConfigured(const Json::Value& config, const std::string& name) {
  return config.isObject() && config.isMember(name);
}

}  // namespace

bool PeerConnectionManager::AddStreams(
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> peer_connection,
    const std::string& videourl, const std::string& audiourl, const std::string& options) {
  // A configured name takes its configured options merged with the request's, and an unconfigured
  // one uses the request's alone. The audio name falls back to the raw video url, not to the
  // configured video.
  const std::string optstring =
      isConfigured(m_config, videourl)
          ? mergeOptions(configuredText(m_config, videourl, "options"), options)
          : options;
  const std::map<std::string, std::string> opts = parseOptions(optstring);

  const std::string video =
      isConfigured(m_config, videourl) ? configuredText(m_config, videourl, "video") : videourl;
  const std::string audio = audiourl.empty() ? videourl : audiourl;

  if (const auto bitrate = opts.find("bitrate"); bitrate != opts.end()) {
    if (const std::optional<int> bps = parseBitrate(bitrate->second)) {
      webrtc::BitrateSettings bitrateParam;
      // The range is half, equal and double the requested rate: bitrate 1000000 sets min 500000,
      // start 1000000 and max 2000000.
      bitrateParam.min_bitrate_bps = *bps / 2;
      bitrateParam.start_bitrate_bps = *bps;
      bitrateParam.max_bitrate_bps = *bps * 2;
      peer_connection->SetBitrate(bitrateParam);
      RTC_LOG(LS_WARNING) << "set bitrate:" << *bps;
    } else {
      RTC_LOG(LS_WARNING) << "ignored bitrate:" << bitrate->second;
    }
  }

  std::string capturerOptions;
  if (video.starts_with("rtsp://") || audio.starts_with("rtsp://")) {
    if (const auto it = opts.find("rtptransport"); it != opts.end()) capturerOptions += it->second;
    if (const auto it = opts.find("timeout"); it != opts.end()) capturerOptions += it->second;
  }
  const std::string label = streamLabel(videourl + "|" + audiourl + "|" + capturerOptions);

  bool existingStream;
  {
    const std::lock_guard<std::mutex> mlock(m_streamMapMutex);
    existingStream = m_streamMap.find(label) != m_streamMap.end();
  }
  if (!existingStream) {
    // Sources are opened without a lock; when two requests race, the later insertion wins.
    StreamSources sources(createVideoSource(video, opts), createAudioSource(audio, opts));
    if (!sources.first && !sources.second) {
      // Nothing to share, and no track would ever let a hang-up remove the entry.
      RTC_LOG(LS_ERROR) << "Cannot create capturer video:" << videourl;
      RTC_LOG(LS_ERROR) << "Cannot create capturer audio:" << audio;
      return false;
    }
    RTC_LOG(LS_INFO) << "Adding Stream to map";
    const std::lock_guard<std::mutex> mlock(m_streamMapMutex);
    m_streamMap[label] = std::move(sources);
  }

  // The sources are copied out: adding tracks waits for the signaling thread, which must not
  // hold up the stream map.
  StreamSources shared;
  {
    const std::lock_guard<std::mutex> mlock(m_streamMapMutex);
    const auto it = m_streamMap.find(label);
    // The entry can be gone if a hang-up released this label between the insertion above and this
    // lookup.
    if (it == m_streamMap.end()) {
      RTC_LOG(LS_ERROR) << "Cannot find stream";
      return false;
    }
    // Copying the pair keeps references to both sources while the tracks are created below.
    shared = it->second;
  }
  // Becomes true when at least one of the two tracks is added.
  bool ret = false;
  const auto& [videoSource, audioSource] = shared;
  if (!videoSource) {
    RTC_LOG(LS_ERROR) << "Cannot create capturer video:" << videourl;
  } else {
    const rtc::scoped_refptr<webrtc::VideoTrackInterface> videoTrack =
        m_peerConnectionFactory->CreateVideoTrack(videoSource, label + "_video");
    if (!peer_connection->AddTrack(videoTrack, {label}).ok()) {
      RTC_LOG(LS_ERROR) << "Adding VideoTrack to MediaStream failed";
    } else {
      RTC_LOG(LS_INFO) << "VideoTrack added to PeerConnection";
      ret = true;
    }
  }
  if (!audioSource) {
    RTC_LOG(LS_ERROR) << "Cannot create capturer audio:" << audio;
  } else {
    const rtc::scoped_refptr<webrtc::AudioTrackInterface> audioTrack =
        m_peerConnectionFactory->CreateAudioTrack(label + "_audio", audioSource.get());
    if (!peer_connection->AddTrack(audioTrack, {label}).ok()) {
      RTC_LOG(LS_ERROR) << "Adding AudioTrack to MediaStream failed";
    } else {
      RTC_LOG(LS_INFO) << "AudioTrack added to PeerConnection";
      ret = true;
    }
  }
  return ret;
}

rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> PeerConnectionManager::createVideoSource(
    const std::string& videourl, const std::map<std::string, std::string>& opts) {
  RTC_LOG(LS_INFO) << "videourl:" << videourl;
  const std::string video =
      isConfigured(m_config, videourl) ? configuredText(m_config, videourl, "video") : videourl;
  return CapturerFactory::CreateVideoSource(video, opts, m_publishFilter, m_peerConnectionFactory,
                                            m_videoDecoderFactory);
}

rtc::scoped_refptr<webrtc::AudioSourceInterface> PeerConnectionManager::createAudioSource(
    const std::string& audiourl, const std::map<std::string, std::string>& opts) {
  RTC_LOG(LS_INFO) << "audiourl:" << audiourl;
  // A configured name gives its "audio" member, which m_videoAudioMap may then replace once. The
  // source is created on the worker thread, with audio and opts copied into the call.
  std::string audio =
      isConfigured(m_config, audiourl) ? configuredText(m_config, audiourl, "audio") : audiourl;
  if (const auto it = m_videoAudioMap.find(audio); it != m_videoAudioMap.end()) audio = it->second;

  return m_workerThread->BlockingCall([this, audio, opts] {
    return CapturerFactory::CreateAudioSource(audio, opts, m_publishFilter,
                                              m_peerConnectionFactory, m_audioDecoderFactory,
                                              m_audioDeviceModule);
  });
}

const Json::Value PeerConnectionManager::getStreamList() {
  const std::lock_guard<std::mutex> mlock(m_streamMapMutex);
  Json::Value value(Json::arrayValue);
  for (const auto& stream : m_streamMap) value.append(stream.first);
  return value;
}
