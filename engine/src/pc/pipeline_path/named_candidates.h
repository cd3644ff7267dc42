#pragma once

#include <string>
#include <string_view>

namespace webrtc::internal {

// Candidates that name their host instead of giving its address, as browsers
// hide theirs behind mDNS names ("<uuid>.local"). webrtcbin resolves such a
// name with a task that holds its ICE agent, and a task whose lookup fails is
// never released: the agent's thread and sockets would outlive the call. A
// server cannot resolve a browser's link-local name anyway (the browser's
// checks show its address), and a viewer must not make it look names up:
// such candidates never reach webrtcbin.

// Whether a candidate line ("[a=]candidate:<foundation> <component>
// <transport> <priority> <address> <port> typ ...", RFC 8839 section 5.1)
// gives anything but an IPv4 or IPv6 address; a line too short to have an
// address counts as one that names its host.
bool NamesItsHost(std::string_view candidate);

// `sdp` without its "a=candidate" lines that name their hosts.
std::string WithoutNamedCandidates(std::string_view sdp);

}  // namespace webrtc::internal
