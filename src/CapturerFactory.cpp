#include "CapturerFactory.h"

#include <cstring>
#include <strings.h>
#include <exception>
#include <sstream>

#include "CommandLine.h"
#include "RTSPConnection.h"
#include "TrackSource.h"
#include "filevideocapturer.h"
#include "rtpvideocapturer.h"
#include "rtspvideocapturer.h"
#include "fileaudiocapturer.h"
#include "rtpaudiocapturer.h"
#include "rtspaudiocapturer.h"
#include "rtc_base/logging.h"
#include "modules/desktop_capture/desktop_capturer.h"
#include "modules/video_capture/video_capture_factory.h"
#include "screencapturer.h"
#include "vcmcapturer.h"
#include "windowcapturer.h"

namespace {

bool allows(const std::regex& publishFilter, const char* scheme) {
  return std::regex_match(scheme, publishFilter);
}

// A capturer whose options do not convert fails in its constructor; that makes no source and
// never ends the process.
template <class Make>
rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> guarded(const std::string& url, Make make) {
  try {
    return make();
  } catch (const std::exception& error) {
    // The URL goes through maskedUrl before it is logged.
    RTC_LOG(LS_ERROR) << "Cannot create capturer for " << RTSPConnection::maskedUrl(url) << ": " << error.what();
    return nullptr;
  }
}

// The same for audio sources: an RTSP "timeout" option that is not a number throws. The URL is
// left out of the line: it may carry a password.
template <class Make>
rtc::scoped_refptr<webrtc::AudioSourceInterface> guardedAudio(Make make) {
  try {
    return make();
  } catch (const std::exception& error) {
    RTC_LOG(LS_ERROR) << "Cannot create audio source: " << error.what();
    return nullptr;
  }
}

// The encoding name of "rtp://host:port/payload type/name[/rate[/channels]]" is one the audio
// decoder factory knows.
bool namesAudioCodec(const std::string& url, webrtc::AudioDecoderFactory& factory) {
  const size_t host = std::strlen("rtp://");
  const size_t portEnd = url.find('/', host);
  const size_t typeEnd = portEnd == std::string::npos ? portEnd : url.find('/', portEnd + 1);
  if (typeEnd == std::string::npos) return false;
  const std::string name = url.substr(typeEnd + 1, url.find('/', typeEnd + 1) - typeEnd - 1);
  for (const webrtc::AudioCodecSpec& spec : factory.GetSupportedDecoders()) {
    if (strcasecmp(spec.format.name.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

}  // namespace

rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CapturerFactory::CreateVideoSource(
    const std::string& videourl, const std::map<std::string, std::string>& opts,
    const std::regex& publishFilter,
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> /*peer_connection_factory*/,
    std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory) {
  // Schemes are tried in this order. A URL whose scheme is not allowed by the filter falls through
  // to the later checks.
  if ((videourl.starts_with("rtsp://") || videourl.starts_with("rtsps://")) &&
      allows(publishFilter, "rtsp://")) {
    return guarded(videourl, [&] {
      return TrackSource<RTSPVideoCapturer>::Create(videourl, opts, videoDecoderFactory);
    });
  }
  if (videourl.starts_with("file://") && allows(publishFilter, "file://")) {
    return guarded(videourl, [&] {
      return TrackSource<FileVideoCapturer>::Create(videourl, opts, videoDecoderFactory);
    });
  }
  if (videourl.starts_with("rtp://") && allows(publishFilter, "rtp://")) {
    const std::string sdp = GetSdpFromRtpUrl(videourl);
    return guarded(videourl, [&] {
      return TrackSource<RTPVideoCapturer>::Create(sdp, opts, videoDecoderFactory);
    });
  }
  if (videourl.starts_with("screen://") && allows(publishFilter, "screen://")) {
    return guarded(videourl, [&] { return TrackSource<ScreenCapturer>::Create(videourl, opts); });
  }
  if (videourl.starts_with("window://") && allows(publishFilter, "window://")) {
    return guarded(videourl, [&] { return TrackSource<WindowCapturer>::Create(videourl, opts); });
  }
  if (videourl.starts_with("rtmp://") && allows(publishFilter, "rtmp://")) return nullptr;
  if (videourl.starts_with("v4l2://") && allows(publishFilter, "v4l2://")) return nullptr;
  if (!allows(publishFilter, "videocap://")) return nullptr;
  return guarded(videourl, [&] { return TrackSource<VcmCapturer>::Create(videourl, opts); });
}

rtc::scoped_refptr<webrtc::AudioSourceInterface> CapturerFactory::CreateAudioSource(
    const std::string& audiourl, const std::map<std::string, std::string>& opts,
    const std::regex& publishFilter,
    rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory,
    rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule) {
  if ((audiourl.starts_with("rtsp://") || audiourl.starts_with("rtsps://")) &&
      allows(publishFilter, "rtsp://")) {
    // Each stream-based branch calls Terminate on the device module, while only the device branch
    // below calls Init.
    audioDeviceModule->Terminate();
    return guardedAudio([&] {
      return RTSPAudioSource::Create(audioDecoderFactory, audiourl, opts);
    });
  }
  // An rtp:// URL is an audio source only when it names an audio codec: the default (H.264) is
  // the video of the URL, whose port the video source listens on.
  if (audiourl.starts_with("rtp://") && allows(publishFilter, "rtp://")) {
    // Without a known audio codec name, the URL is taken as video only and no audio source is
    // made.
    if (!namesAudioCodec(audiourl, *audioDecoderFactory)) return nullptr;
    audioDeviceModule->Terminate();
    const std::string sdp = GetSdpFromRtpUrl(audiourl, "audio");
    return guardedAudio([&] { return RTPAudioSource::Create(audioDecoderFactory, sdp, opts); });
  }
  if (audiourl.starts_with("file://") && allows(publishFilter, "file://")) {
    audioDeviceModule->Terminate();
    return guardedAudio([&] {
      return FileAudioSource::Create(audioDecoderFactory, audiourl, opts);
    });
  }
  if (!allows(publishFilter, "audiocap://")) return nullptr;

  audioDeviceModule->Init();
  const int16_t num_audioDevices = audioDeviceModule->RecordingDevices();
  int16_t idx_audioDevice = -1;
  if (audiourl.starts_with("audiocap://")) {
    const int deviceNumber = leadingInteger(audiourl.substr(std::strlen("audiocap://")));
    RTC_LOG(LS_INFO) << "audiourl:" << audiourl << " device number:" << deviceNumber;
    char name[webrtc::kAdmMaxDeviceNameSize] = {0};
    char id[webrtc::kAdmMaxGuidSize] = {0};
    // The range check comes before the cast to uint16_t, and the device must also report a name
    // for its index.
    if (deviceNumber >= 0 && deviceNumber <= INT16_MAX &&
        audioDeviceModule->RecordingDeviceName(static_cast<uint16_t>(deviceNumber), name, id) !=
            -1) {
      idx_audioDevice = static_cast<int16_t>(deviceNumber);
    }
  }
  RTC_LOG(LS_ERROR) << "audiourl:" << audiourl << " idx_audioDevice:" << idx_audioDevice << "/"
                    << num_audioDevices;
  // The device is chosen on the module first; the source is then created by the peer connection
  // factory.
  if (idx_audioDevice >= 0 && idx_audioDevice < num_audioDevices) {
    audioDeviceModule->SetRecordingDevice(static_cast<uint16_t>(idx_audioDevice));
    return peer_connection_factory->CreateAudioSource(cricket::AudioOptions());
  }
  return nullptr;
}

std::string CapturerFactory::GetSdpFromRtpUrl(const std::string& url, const std::string& media) {
  if (!url.starts_with("rtp://")) return "";
  std::istringstream is(url.substr(std::strlen("rtp://")));
  std::string host;
  std::string port;
  std::string payloadType = "96";
  std::string codec = "H264";
  // Each part is read only while the text goes on: a part after the end keeps its default.
  if (std::getline(is, host, ':') && std::getline(is, port, '/') && std::getline(is, payloadType, '/')) {
    // The codec part takes everything after the payload type, slashes included, so "PCMU/8000/1"
    // lands whole in the rtpmap line.
    std::getline(is, codec);
  }
  return "m=" + media + " " + port + " RTP/AVP " + payloadType + "\r\n" + "c=IN IP4 " + host + "\r\n" +
         "a=rtpmap:" + payloadType + " " + codec + "\r\n";
}

std::list<std::string> CapturerFactory::GetVideoCaptureDeviceList(const std::regex& publishFilter,
                                                                  bool useNullCodec) {
  std::list<std::string> videoDeviceList;
  if (!allows(publishFilter, "videocap://") || useNullCodec) return videoDeviceList;
  std::unique_ptr<webrtc::VideoCaptureModule::DeviceInfo> info(
      webrtc::VideoCaptureFactory::CreateDeviceInfo());
  if (!info) return videoDeviceList;
  const uint32_t count = info->NumberOfDevices();
  RTC_LOG(LS_INFO) << "nb video devices:" << count;
  for (uint32_t i = 0; i < count; ++i) {
    char name[256] = {0};
    char id[256] = {0};
    // A device whose name cannot be read is skipped, but the others keep their own index i, so
    // each URL number is the device index.
    if (info->GetDeviceName(i, name, sizeof(name), id, sizeof(id), nullptr, 0) == -1) continue;
    RTC_LOG(LS_INFO) << "video device name:" << name << " id:" << id;
    videoDeviceList.push_back("videocap://" + std::to_string(i));
  }
  return videoDeviceList;
}

namespace {

void appendSources(std::unique_ptr<webrtc::DesktopCapturer> capturer, const std::string& scheme,
                   bool byTitle, std::list<std::string>& out) {
  webrtc::DesktopCapturer::SourceList sources;
  // A missing capturer, or a failed source query, adds nothing.
  if (!capturer || !capturer->GetSourceList(&sources)) return;
  for (const webrtc::DesktopCapturer::Source& source : sources) {
    // Windows are listed by title and screens by numeric id.
    out.push_back(scheme + (byTitle ? source.title : std::to_string(source.id)));
  }
}

// The recording or playout devices of the module, as "<scheme><index>".
std::list<std::string> audioDeviceList(
    const std::regex& publishFilter, const char* scheme,
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule, bool recording) {
  std::list<std::string> audioList;
  if (!allows(publishFilter, scheme) || !audioDeviceModule) return audioList;
  const int16_t count = recording ? audioDeviceModule->RecordingDevices()
                                  : audioDeviceModule->PlayoutDevices();
  RTC_LOG(LS_INFO) << "nb audio devices:" << count;
  for (int16_t i = 0; i < count; ++i) {
    char name[webrtc::kAdmMaxDeviceNameSize] = {0};
    char id[webrtc::kAdmMaxGuidSize] = {0};
    const uint16_t index = static_cast<uint16_t>(i);
    const int32_t result = recording ? audioDeviceModule->RecordingDeviceName(index, name, id)
                                     : audioDeviceModule->PlayoutDeviceName(index, name, id);
    // As with cameras, skipped devices leave gaps, so each listed number stays the module's device
    // index.
    if (result == -1) continue;
    RTC_LOG(LS_INFO) << "audio device name:" << name << " id:" << id;
    audioList.push_back(scheme + std::to_string(i));
  }
  return audioList;
}

}  // namespace

std::list<std::string> CapturerFactory::GetVideoSourceList(const std::regex& publishFilter,
                                                           bool useNullCodec) {
  std::list<std::string> videoList;
  if (useNullCodec) return videoList;
  if (allows(publishFilter, "window://")) {
    appendSources(webrtc::DesktopCapturer::CreateWindowCapturer(
                      webrtc::DesktopCaptureOptions::CreateDefault()),
                  "window://", true, videoList);
  }
  if (allows(publishFilter, "screen://")) {
    appendSources(webrtc::DesktopCapturer::CreateScreenCapturer(
                      webrtc::DesktopCaptureOptions::CreateDefault()),
                  "screen://", false, videoList);
  }
  return videoList;
}

std::list<std::string> CapturerFactory::GetAudioCaptureDeviceList(
    const std::regex& publishFilter,
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule) {
  return audioDeviceList(publishFilter, "audiocap://", std::move(audioDeviceModule), true);
}

std::list<std::string> CapturerFactory::GetAudioPlayoutDeviceList(
    const std::regex& publishFilter,
    rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule) {
  return audioDeviceList(publishFilter, "audioplay://", std::move(audioDeviceModule), false);
}
