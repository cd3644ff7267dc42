/*
 * Bridges the RTSP client to the media library's session objects: small readers turn their
 * C-string fields into std::string and classify their addresses, and the apply functions push a
 * SETUP answer's Transport fields back into a subsession. Interleaved streaming goes through
 * applyInterleavedTransport, which also holds RTCP reports back; enableReports releases them for
 * every subsession once PLAY has been answered. Incoming interleaved packets reach a subsession
 * through deliverInterleaved.
 */
#include "rtsp/SubsessionLink.h"

#include <arpa/inet.h>

#include "rtsp/TransportHeader.h"
#include "streamkit/MediaSession.h"

namespace streamkit::rtsp {

namespace {

// Maps a null C string to an empty string, so callers compare and test for emptiness without null
// checks.
std::string text(char const* value) { return value ? value : ""; }

}  // namespace

MediaSession& parentSession(MediaSubsession& subsession) { return subsession.parentSession(); }

std::string sessionControlPath(MediaSession& session) { return text(session.controlPath()); }

std::string subsessionControlPath(MediaSubsession& subsession) {
  return text(subsession.controlPath());
}

std::string transportProtocol(MediaSubsession& subsession) {
  const std::string protocol = text(subsession.protocolName());
  // SDP-side protocol names map to Transport protocols: UDP goes raw and SRTP becomes RTP/SAVP.
  // Anything else, including RTP, falls back to RTP/AVP.
  if (protocol == "UDP") return "RAW/RAW/UDP";
  if (protocol == "SRTP") return "RTP/SAVP";
  return "RTP/AVP";
}

uint16_t clientRtpPort(MediaSubsession& subsession) { return subsession.clientPortNum(); }

bool rtcpIsMuxed(MediaSubsession& subsession) { return subsession.rtcpIsMuxed(); }

bool hasMulticastAddress(MediaSubsession& subsession) {
  const std::string address = text(subsession.connectionEndpointName());
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1)
    return (ntohl(v4.s_addr) >> 28) == 0xE;  // 224.0.0.0/4
  in6_addr v6{};
  return inet_pton(AF_INET6, address.c_str(), &v6) == 1 && v6.s6_addr[0] == 0xFF;  // ff00::/8
}

bool hasUnspecifiedAddress(MediaSubsession& subsession) {
  const std::string address = text(subsession.connectionEndpointName());
  // Null, empty or either exact wildcard spelling counts as unspecified; other spellings such as
  // 0:0::0 do not match.
  return address.empty() || address == "0.0.0.0" || address == "::";
}

bool applyUdpTransport(MediaSubsession& subsession, const std::string& serverAddress,
                       const TransportHeader& transport, std::string& error) {
  if (!transport.serverPort) return true;  // nowhere to send reports to; reception still works
  const uint16_t rtpPort = transport.serverPort->first;
  // The server RTCP port is the second server_port number when one is given. Otherwise it is the
  // RTP port itself under rtcp-mux, else the next port, so server_port=6970 gives 6971 without mux
  // and 6970 with it.
  const uint16_t rtcpPort = transport.serverPort->second ? *transport.serverPort->second
                            : subsession.rtcpIsMuxed()   ? rtpPort
                                                         : static_cast<uint16_t>(rtpPort + 1);
  subsession.serverPortNum = rtpPort;
  if (!subsession.setDestinations(serverAddress.c_str(), rtcpPort)) {
    error = "Failed to set the RTCP destination " + serverAddress + ":" + std::to_string(rtcpPort);
    return false;
  }
  return true;
}

bool applyMulticastTransport(MediaSubsession& subsession, const TransportHeader& transport,
                             std::string& error) {
  if (!transport.destination && !transport.port) return true;  // the SDP's group and port stand
  // A missing destination keeps the SDP's connection address and a missing port keeps the client
  // port, so an answer giving only one of them changes just that one.
  const std::string group =
      transport.destination ? *transport.destination : text(subsession.connectionEndpointName());
  const uint16_t port = transport.port ? transport.port->first : subsession.clientPortNum();
  if (!subsession.setMulticastDestination(group.c_str(), port)) {
    error = "Failed to join multicast group " + group + " port " + std::to_string(port) + ": " +
            text(subsession.parentSession().envir().getResultMsg());
    return false;
  }
  return true;
}

void applyInterleavedTransport(MediaSubsession& subsession, uint8_t rtpChannel, uint8_t rtcpChannel,
                               InterleavedSender sender) {
  subsession.rtpChannelId = rtpChannel;
  subsession.rtcpChannelId = rtcpChannel;
  subsession.setStreamingOverConnection(
      [sender = std::move(sender), rtcpChannel](std::span<const uint8_t> packet) {
        sender(rtcpChannel, packet);
      });
  // Reports wait for the PLAY answer: some servers drop a connection that sends RTCP too early.
  subsession.enableRTCPReports(False);
}

void deliverInterleaved(MediaSubsession& subsession, bool isRtcp, std::span<const uint8_t> packet) {
  if (isRtcp) {
    subsession.deliverRTCPPacket(packet);
  } else {
    subsession.deliverRTPPacket(packet);
  }
}

void enableReports(MediaSession& session) {
  // Walks every subsession of the session and turns reports on, undoing the hold that
  // applyInterleavedTransport placed.
  MediaSubsessionIterator iterator(session);
  while (MediaSubsession* subsession = iterator.next()) subsession->enableRTCPReports(True);
}

}  // namespace streamkit::rtsp
