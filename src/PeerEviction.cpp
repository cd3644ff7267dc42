/*
 * Picks the peer to drop once the peer count has reached a positive limit, namely the one with the
 * earliest creation time; otherwise it returns an empty id.
 */
#include "PeerEviction.h"

#include <limits>

std::string peerToEvict(std::span<const PeerAge> peers, int maxPeerConnections) {
  std::string oldest;
  if (maxPeerConnections <= 0 || peers.size() < static_cast<size_t>(maxPeerConnections)) {
    return oldest;
  }
  uint64_t oldestTime = std::numeric_limits<uint64_t>::max();
  for (const PeerAge& peer : peers) {
    const auto time = static_cast<uint64_t>(peer.creationTime);
    if (time < oldestTime) {
      oldestTime = time;
      oldest = peer.peerid;
    }
  }
  return oldest;
}
