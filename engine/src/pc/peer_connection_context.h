#pragma once

#include <memory>
#include <string>
#include <vector>

#include "pc/send/audio_send_stream_pool.h"
#include "pc/local_audio_router.h"
#include "pc/media_engine.h"
#include "pc/send/shared_video_encoder.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"
#include "transport/reflexive_address_discovery.h"

namespace webrtc::internal {

class SharedTransport;

// What the peer connections of one factory share. Outlives the factory while
// connections remain.
class PeerConnectionContext : public rtc::RefCountInterface {
 public:
  PeerConnectionContext(rtc::Thread* signaling_thread,
                        rtc::Thread* worker_thread,
                        std::unique_ptr<MediaEngine> media_engine);
  ~PeerConnectionContext() override;

  rtc::Thread* signaling_thread() const { return signaling_thread_; }
  rtc::Thread* worker_thread() const { return worker_thread_; }
  MediaEngine* media_engine() const { return media_engine_.get(); }
  VideoEncoderPool* encoder_pool() { return &encoder_pool_; }
  AudioSendStreamPool* audio_streams() { return &audio_streams_; }
  LocalAudioRouter* local_audio() const { return local_audio_.get(); }
  void AdoptThreads(std::unique_ptr<rtc::Thread> signaling,
                    std::unique_ptr<rtc::Thread> worker);
  // The process's shared transport, made on first use on the addresses ICE
  // would use and the first caller's ports and STUN servers; kept while the
  // context lives. Null when it cannot be made (the reason is logged once per
  // attempt).
  std::shared_ptr<SharedTransport> shared_transport(
      int min_port,
      int max_port,
      const std::vector<StunServerAddress>& stun_servers);

 private:
  std::unique_ptr<rtc::Thread> owned_signaling_thread_;
  std::unique_ptr<rtc::Thread> owned_worker_thread_;
  rtc::Thread* const signaling_thread_;
  rtc::Thread* const worker_thread_;
  const std::unique_ptr<MediaEngine> media_engine_;
  VideoEncoderPool encoder_pool_;
  AudioSendStreamPool audio_streams_;
  const rtc::scoped_refptr<LocalAudioRouter> local_audio_;
  Mutex shared_transport_mutex_;
  std::shared_ptr<SharedTransport> shared_transport_
      RTC_GUARDED_BY(shared_transport_mutex_);
};

// Offers and answers go over the shared transport where it can carry them,
// instead of a webrtcbin, unless "WebRTC-Engine-SharedTransport/Disabled/",
// or unless the configured STUN servers show the server behind a NAT and the
// trial is not "Enabled".
bool SharedTransportEnabled();

// Parses the field trial "WebRTC-Engine-IceLocalAddresses/<a>,<b>/" (addresses
// ICE may use).
std::vector<std::string> IceLocalAddressesFromFieldTrial();

// The addresses of every interface that is up, except loopback and IPv6
// link-local ones. Given to ICE explicitly because libnice, left to list them
// itself, skips interfaces by name (veth*, docker*): a host reached only
// through such an interface (a container, a network namespace) would offer
// no candidate at all.
std::vector<std::string> HostAddressesForIce();

}  // namespace webrtc::internal
