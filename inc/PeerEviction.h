#pragma once

#include <cstdint>
#include <span>
#include <string>

// A peer connection's id and the time it was made (microseconds of the monotonic clock).
struct PeerAge {
  std::string peerid;
  int64_t creationTime = 0;
};

// The peer to hang up so that a new one fits under maxPeerConnections, or empty text when
// nothing has to go (no maximum, or room left). `peers` is in peer id order. The earliest
// creation time wins, compared as unsigned; on a tie the first peer id wins.
std::string peerToEvict(std::span<const PeerAge> peers, int maxPeerConnections);
