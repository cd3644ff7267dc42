#pragma once

#include <string>

#include "api/peer_connection_interface.h"

// The names of the connection states in API answers and log lines; "" beyond each table.
std::string peerConnectionStateName(webrtc::PeerConnectionInterface::PeerConnectionState state);
std::string signalingStateName(webrtc::PeerConnectionInterface::SignalingState state);
std::string iceConnectionStateName(webrtc::PeerConnectionInterface::IceConnectionState state);
std::string iceGatheringStateName(webrtc::PeerConnectionInterface::IceGatheringState state);
