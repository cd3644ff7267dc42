#pragma once

#include "rtc_base/ip_address.h"

namespace cricket::internal {

// Peers a relay must never reach, whoever asks: the relay would otherwise let a
// client talk to services of the server's own host or network that are not
// meant to be reachable from outside (RFC 8656 section 21.2.6, what careful
// TURN servers refuse by default). Loopback, link-local, unspecified
// ("this network", 0.0.0.0/8 and ::), multicast and the IPv4 broadcast
// address; IPv4-mapped IPv6 addresses are judged by their IPv4 address.
bool IsRestrictedPeerAddress(const rtc::IPAddress& ip);

}  // namespace cricket::internal
