#pragma once

#include <memory>

#include "api/peer_connection_interface.h"
#include "api/task_queue/task_queue_factory.h"
#include "call/call_factory.h"
#include "logging/rtc_event_log/rtc_event_log_factory.h"
#include "media/engine/webrtc_media_engine.h"
#include "rtc_base/thread.h"

namespace webrtc {

// What a peer-connection factory is built from. Threads left null are created
// and owned by the factory; the signaling thread given here runs every
// peer-connection method and observer.
struct PeerConnectionFactoryDependencies final {
  PeerConnectionFactoryDependencies();
  PeerConnectionFactoryDependencies(const PeerConnectionFactoryDependencies&) =
      delete;
  PeerConnectionFactoryDependencies& operator=(
      const PeerConnectionFactoryDependencies&) = delete;
  PeerConnectionFactoryDependencies(PeerConnectionFactoryDependencies&&);
  PeerConnectionFactoryDependencies& operator=(
      PeerConnectionFactoryDependencies&&);
  ~PeerConnectionFactoryDependencies();

  rtc::Thread* network_thread = nullptr;
  rtc::Thread* worker_thread = nullptr;
  rtc::Thread* signaling_thread = nullptr;
  std::unique_ptr<TaskQueueFactory> task_queue_factory;
  std::unique_ptr<CallFactoryInterface> call_factory;
  std::unique_ptr<RtcEventLogFactoryInterface> event_log_factory;
  std::unique_ptr<cricket::MediaEngineInterface> media_engine;
};

// Null when GStreamer or one of the elements peer connections need (webrtcbin,
// ICE, DTLS, SRTP, SCTP, the RTP payloaders) is missing, or when no media
// engine is given.
rtc::scoped_refptr<PeerConnectionFactoryInterface>
CreateModularPeerConnectionFactory(
    PeerConnectionFactoryDependencies dependencies);

}  // namespace webrtc
