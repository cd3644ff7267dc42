// The peer connection's side of the shared transport when the engine is built
// without the transport: every offer keeps the webrtcbin path.

#include "pc/transport_session.h"

namespace webrtc::internal {

std::optional<std::string> WhyTransportSessionCannotAnswer(
    const SdpDocument& /*offer*/) {
  return std::string("the engine is built without the shared transport");
}

std::shared_ptr<SharedTransport> CreateSharedTransport(
    const std::vector<std::string>& /*addresses*/,
    int /*min_port*/,
    int /*max_port*/,
    std::string* error) {
  if (error)
    *error = "the engine is built without the shared transport";
  return nullptr;
}

std::unique_ptr<TransportSession> CreateTransportSession(
    std::shared_ptr<SharedTransport> /*transport*/,
    const SdpDocument& /*offer*/,
    rtc::Thread* /*signaling_thread*/,
    TransportSession::Post /*post*/,
    TransportSession::Events /*events*/) {
  return nullptr;
}

}  // namespace webrtc::internal
