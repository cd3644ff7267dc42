#pragma once

#include <list>
#include <map>
#include <memory>
#include <regex>
#include <string>

#include "api/audio_codecs/audio_decoder_factory.h"
#include "api/peer_connection_interface.h"
#include "api/video_codecs/video_decoder_factory.h"
#include "modules/audio_device/include/audio_device.h"

// Turns a source URL into a video track source or an audio source, by scheme, for the schemes
// that the publish filter lets through. Holds no state.
class CapturerFactory {
 public:
  static rtc::scoped_refptr<webrtc::VideoTrackSourceInterface> CreateVideoSource(
      const std::string& videourl, const std::map<std::string, std::string>& opts,
      const std::regex& publishFilter,
      rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory,
      std::unique_ptr<webrtc::VideoDecoderFactory>& videoDecoderFactory);

  // Runs on the manager's worker thread.
  static rtc::scoped_refptr<webrtc::AudioSourceInterface> CreateAudioSource(
      const std::string& audiourl, const std::map<std::string, std::string>& opts,
      const std::regex& publishFilter,
      rtc::scoped_refptr<webrtc::PeerConnectionFactoryInterface> peer_connection_factory,
      rtc::scoped_refptr<webrtc::AudioDecoderFactory> audioDecoderFactory,
      rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule);

  // The SDP text of "rtp://host:port[/payload type[/codec]]" for a session of `media` ("video"
  // or "audio"; the codec may carry "/rate[/channels]"); "" for other URLs.
  static std::string GetSdpFromRtpUrl(const std::string& url, const std::string& media = "video");

  // What a call may name, as source URLs, for the kinds of source the filter lets through:
  // "videocap://<index>" per camera; "window://<title>" per window, then "screen://<id>" per
  // screen; "audiocap://<index>" per recording device; "audioplay://<index>" per playout device.
  // Indices are positions in the device enumeration (a device without a name leaves a gap).
  static std::list<std::string> GetVideoCaptureDeviceList(const std::regex& publishFilter,
                                                          bool useNullCodec);
  static std::list<std::string> GetVideoSourceList(const std::regex& publishFilter,
                                                   bool useNullCodec);
  static std::list<std::string> GetAudioCaptureDeviceList(
      const std::regex& publishFilter,
      rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule);
  static std::list<std::string> GetAudioPlayoutDeviceList(
      const std::regex& publishFilter,
      rtc::scoped_refptr<webrtc::AudioDeviceModule> audioDeviceModule);
};
