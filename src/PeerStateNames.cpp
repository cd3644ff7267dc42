/*
 * Turns WebRTC peer connection, signaling, ICE connection and ICE gathering states into lowercase
 * text names by using the state's integer value as an index into a fixed table.
 */
#include "PeerStateNames.h"

#include <array>

namespace {

// Bounds-checked lookup: any value below zero, or at or past N, yields an empty string instead of
// reading outside the table.
template <size_t N>
std::string nameAt(const std::array<const char*, N>& names, int value) {
  return value >= 0 && static_cast<size_t>(value) < N ? names[value] : "";
}

}  // namespace

std::string peerConnectionStateName(webrtc::PeerConnectionInterface::PeerConnectionState state) {
  // The table order must match the enumeration's values, because the state's integer is used as
  // the index.
  static constexpr std::array<const char*, 6> kNames = {"new",          "connecting", "connected",
                                                        "disconnected", "failed",     "closed"};
  return nameAt(kNames, static_cast<int>(state));
}

std::string signalingStateName(webrtc::PeerConnectionInterface::SignalingState state) {
  static constexpr std::array<const char*, 6> kNames = {
      "stable", "have-local-offer", "have-local-pranswer", "have-remote-offer",
      "have-remote-pranswer", "closed"};
  return nameAt(kNames, static_cast<int>(state));
}

std::string iceConnectionStateName(webrtc::PeerConnectionInterface::IceConnectionState state) {
  static constexpr std::array<const char*, 7> kNames = {
      "new", "checking", "connected", "completed", "failed", "disconnected", "closed"};
  return nameAt(kNames, static_cast<int>(state));
}

std::string iceGatheringStateName(webrtc::PeerConnectionInterface::IceGatheringState state) {
  static constexpr std::array<const char*, 3> kNames = {"new", "gathering", "complete"};
  return nameAt(kNames, static_cast<int>(state));
}
