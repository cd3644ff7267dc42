#pragma once

#include <string>

#include "api/create_peerconnection_factory.h"
#include "pc/peer_connection.h"

namespace webrtc::internal {

// Makes peer connections, tracks and audio sources. Thread-safe.
class PeerConnectionFactory : public PeerConnectionFactoryInterface {
 public:
  explicit PeerConnectionFactory(
      rtc::scoped_refptr<PeerConnectionContext> context)
      : context_(std::move(context)) {}

  RTCErrorOr<rtc::scoped_refptr<PeerConnectionInterface>>
  CreatePeerConnectionOrError(
      const PeerConnectionInterface::RTCConfiguration& configuration,
      PeerConnectionDependencies dependencies) override;
  rtc::scoped_refptr<MediaStreamInterface> CreateLocalMediaStream(
      const std::string& stream_id) override;
  rtc::scoped_refptr<AudioSourceInterface> CreateAudioSource(
      const cricket::AudioOptions& options) override;
  rtc::scoped_refptr<VideoTrackInterface> CreateVideoTrack(
      rtc::scoped_refptr<VideoTrackSourceInterface> source,
      std::string_view label) override;
  rtc::scoped_refptr<AudioTrackInterface> CreateAudioTrack(
      const std::string& label,
      AudioSourceInterface* source) override;

 private:
  const rtc::scoped_refptr<PeerConnectionContext> context_;
};

// Initialises GStreamer once; false when it or an element peer connections need
// is missing.
bool InitializeGStreamer();
// Loads the plug-ins of the elements a connection uses and makes the DTLS
// certificate, so that the first call does not wait for them.
void WarmUpGStreamer();

}  // namespace webrtc::internal
