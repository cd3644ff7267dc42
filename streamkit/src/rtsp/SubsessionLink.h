#pragma once

// What the RTSP client needs to know of, and tell to, the SDP session it sets up: control URLs,
// the client ports that initiate() opened, and where the media will flow after SETUP (server
// ports over UDP, a multicast group, or channels of the RTSP connection).
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

class MediaSession;
class MediaSubsession;

namespace streamkit::rtsp {

struct TransportHeader;

// Sends one RTCP packet on an interleaved channel of the RTSP connection.
using InterleavedSender = std::function<void(uint8_t channel, std::span<const uint8_t> packet)>;

MediaSession& parentSession(MediaSubsession& subsession);
std::string sessionControlPath(MediaSession& session);
std::string subsessionControlPath(MediaSubsession& subsession);
// Protocol part of the Transport header: "RTP/AVP" or "RAW/RAW/UDP".
std::string transportProtocol(MediaSubsession& subsession);
// RTP port that initiate() bound (0 when none).
uint16_t clientRtpPort(MediaSubsession& subsession);
bool rtcpIsMuxed(MediaSubsession& subsession);
// The SDP gave a multicast connection address, or none at all (0.0.0.0 / absent).
bool hasMulticastAddress(MediaSubsession& subsession);
bool hasUnspecifiedAddress(MediaSubsession& subsession);

// Applies the server's answer to SETUP. False with `error` when the transport cannot be used.
bool applyUdpTransport(MediaSubsession& subsession, const std::string& serverAddress,
                       const TransportHeader& transport, std::string& error);
bool applyMulticastTransport(MediaSubsession& subsession, const TransportHeader& transport,
                             std::string& error);
void applyInterleavedTransport(MediaSubsession& subsession, uint8_t rtpChannel, uint8_t rtcpChannel,
                               InterleavedSender sender);
// Hands one packet that arrived on an interleaved channel to the subsession.
void deliverInterleaved(MediaSubsession& subsession, bool isRtcp, std::span<const uint8_t> packet);
// PLAY succeeded: receiver reports may now flow.
void enableReports(MediaSession& session);

}  // namespace streamkit::rtsp
