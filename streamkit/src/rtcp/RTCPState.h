#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "net/NetAddress.h"

namespace streamkit {

class MultiFramedRTPSource;

// Configuration and state of an RTCPInstance.
struct RTCPState {
  int socketFd = -1;        // not owned; -1 when reports go through `sender`
  bool readsSocket = true;  // false with rtcp-mux: the RTP source reads it
  std::optional<net::NetAddress> destination;
  std::function<void(std::span<const std::uint8_t>)> sender;  // out-of-band transport
  MultiFramedRTPSource* source = nullptr;                     // not owned; outlives the instance
  std::string cname;
  std::uint32_t ssrc = 0;
  unsigned bandwidthKbps = 500;
  bool reportsEnabled = true;
  unsigned reportsSent = 0;
  std::uint64_t packetsAtLastReport = 0;
};

}  // namespace streamkit
