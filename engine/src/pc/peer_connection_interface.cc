/*
 * Maps each signaling, ICE gathering, peer-connection and ICE connection state to its lowercase
 * name, such as "have-local-offer" or "disconnected". The signaling and peer-connection switches
 * use the name "closed" for their closed states.
 */
#include "api/peer_connection_interface.h"

namespace webrtc {

std::string_view PeerConnectionInterface::AsString(SignalingState state) {
  switch (state) {
    case kStable:
      return "stable";
    case kHaveLocalOffer:
      return "have-local-offer";
    case kHaveLocalPrAnswer:
      return "have-local-pranswer";
    case kHaveRemoteOffer:
      return "have-remote-offer";
    case kHaveRemotePrAnswer:
      return "have-remote-pranswer";
    case kClosed:
      return "closed";
  }
  // Reached only by a value outside the enum, such as one cast from an integer. The function then
  // returns an empty name instead of running off its end.
  return "";
}

std::string_view PeerConnectionInterface::AsString(IceGatheringState state) {
  switch (state) {
    case kIceGatheringNew:
      return "new";
    case kIceGatheringGathering:
      return "gathering";
    case kIceGatheringComplete:
      return "complete";
  }
  return "";
}

std::string_view PeerConnectionInterface::AsString(PeerConnectionState state) {
  switch (state) {
    case PeerConnectionState::kNew:
      return "new";
    case PeerConnectionState::kConnecting:
      return "connecting";
    case PeerConnectionState::kConnected:
      return "connected";
    case PeerConnectionState::kDisconnected:
      return "disconnected";
    case PeerConnectionState::kFailed:
      return "failed";
    case PeerConnectionState::kClosed:
      return "closed";
  }
  return "";
}

std::string_view PeerConnectionInterface::AsString(IceConnectionState state) {
  switch (state) {
    case kIceConnectionNew:
      return "new";
    case kIceConnectionChecking:
      return "checking";
    case kIceConnectionConnected:
      return "connected";
    case kIceConnectionCompleted:
      return "completed";
    case kIceConnectionFailed:
      return "failed";
    case kIceConnectionDisconnected:
      return "disconnected";
    case kIceConnectionClosed:
      return "closed";
    // kIceConnectionMax marks the end of the enum and is not a state, so it has no name.
    case kIceConnectionMax:
      return "";
  }
  return "";
}

}  // namespace webrtc
