/*
 * Implements one received stream: the accessors read the parsed media description held in
 * SubsessionState, and initiate opens UDP sockets, joins a multicast group when needed, then
 * builds the RTP source with a codec depacketizer and an RTCP instance on those sockets.
 * deInitiate undoes this with RTCP first, then the source, group membership and sockets.
 * setMulticastDestination and setStreamingOverConnection change the transport either before
 * initiate or by rewiring a live subsession. When streaming over a connection, packets come in
 * through deliverRTPPacket and deliverRTCPPacket instead of sockets.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "codecs/Depacketizer.h"
#include "rtcp/RTCPState.h"
#include "rtp/MultiFramedRTPSource.h"
#include "session/SubsessionState.h"
#include "streamkit/MediaSession.h"
#include "streamkit/RTCPInstance.h"

namespace {

// At least this much kernel buffer for RTP: a large key frame arrives as one burst.
constexpr int kMinReceiveBuffer = 2 * 1024 * 1024;

// The zeroed buffer and the size minus one keep the name null-terminated even when truncated; on
// failure "localhost" is used. The result becomes the RTCP CNAME.
std::string hostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "localhost";
  return name;
}

timeval wallClock() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return tv;
}

// Compares the text form, so both the IPv4 and IPv6 wildcard count as unspecified.
bool isUnspecified(const streamkit::net::NetAddress& address) {
  const std::string text = address.toString();
  return text == "0.0.0.0" || text == "::";
}

}  // namespace

MediaSubsession::MediaSubsession(MediaSession& parent,
                                 std::unique_ptr<streamkit::SubsessionState> state)
    : m_parent(parent), m_state(std::move(state)) {}

MediaSubsession::~MediaSubsession() { deInitiate(); }

char const* MediaSubsession::savedSDPLines() const { return m_state->media.savedLines.c_str(); }
char const* MediaSubsession::mediumName() const { return m_state->media.medium.c_str(); }
char const* MediaSubsession::codecName() const { return m_state->media.codecName.c_str(); }
char const* MediaSubsession::protocolName() const { return m_state->media.protocol.c_str(); }
// Null rather than an empty string when the SDP had no a=control.
char const* MediaSubsession::controlPath() const {
  return m_state->media.control.empty() ? nullptr : m_state->media.control.c_str();
}
// A media-level c= overrides the session one; with neither, the result is an empty string.
char const* MediaSubsession::connectionEndpointName() const {
  return m_state->media.connectionAddress.empty() ? m_state->sessionConnection.c_str()
                                                  : m_state->media.connectionAddress.c_str();
}
unsigned char MediaSubsession::rtpPayloadFormat() const {
  return static_cast<unsigned char>(m_state->media.payloadType);
}
unsigned MediaSubsession::rtpTimestampFrequency() const { return m_state->media.clockRate; }
unsigned MediaSubsession::numChannels() const { return m_state->media.channels; }
unsigned MediaSubsession::bandwidth() const { return m_state->media.bandwidthKbps; }
Boolean MediaSubsession::rtcpIsMuxed() const { return m_state->media.rtcpMux; }
Boolean MediaSubsession::isSSM() const {
  return !m_state->media.sourceFilter.empty() || !m_state->sessionSourceFilter.empty();
}
unsigned short MediaSubsession::videoWidth() const {
  return static_cast<unsigned short>(m_state->media.width);
}
unsigned short MediaSubsession::videoHeight() const {
  return static_cast<unsigned short>(m_state->media.height);
}
double MediaSubsession::videoFPS() const { return m_state->media.frameRate; }
double MediaSubsession::playStartTime() const {
  // The media a=range wins; otherwise the session value, which is -1 when the session had none.
  return m_state->media.rangeStart.value_or(m_parent.playStartTime());
}
double MediaSubsession::playEndTime() const {
  return m_state->media.rangeEnd.value_or(m_parent.playEndTime());
}

// The parser lower-cases fmtp keys, so only a lower-case name can match; a missing key reads as
// "".
char const* MediaSubsession::attrVal_str(char const* attrName) const {
  if (attrName == nullptr) return "";
  const auto it = m_state->media.fmtp.find(attrName);
  return it == m_state->media.fmtp.end() ? "" : it->second.c_str();
}
// strtoul turns "" or non-numeric text into 0, and a valueless key stored as "1" into 1, so
// attrVal_bool is true for it.
unsigned MediaSubsession::attrVal_int(char const* attrName) const {
  return static_cast<unsigned>(std::strtoul(attrVal_str(attrName), nullptr, 10));
}
Boolean MediaSubsession::attrVal_bool(char const* attrName) const {
  return attrVal_int(attrName) != 0;
}

Boolean MediaSubsession::isInitiated() const { return m_state->initiated; }
unsigned short MediaSubsession::clientPortNum() const { return m_state->clientPort; }
// The port can only change before initiate, because afterwards the sockets are already bound.
Boolean MediaSubsession::setClientPortNum(unsigned short portNum) {
  if (m_state->initiated) return False;
  m_state->clientPort = portNum;
  return True;
}

FramedSource* MediaSubsession::readSource() const { return m_state->source; }
RTPSource* MediaSubsession::rtpSource() const { return m_state->source; }
RTCPInstance* MediaSubsession::rtcpInstance() const { return m_state->rtcp; }
int MediaSubsession::rtpSocketNum() const { return m_state->rtpSocket.fd(); }
// With rtcp-mux, RTCP travels on the RTP socket.
int MediaSubsession::rtcpSocketNum() const {
  return m_state->media.rtcpMux ? m_state->rtpSocket.fd() : m_state->rtcpSocket.fd();
}

// Calling it again after success returns True without doing anything.
Boolean MediaSubsession::initiate(int /*useSpecialRTPoffset*/) {
  if (m_state->initiated) return True;
  UsageEnvironment& env = m_parent.envir();
  auto& media = m_state->media;
  if (media.codecName.empty()) {
    env.setResultMsg("Codec is unspecified");
    return False;
  }
  // Rejected before any socket is opened, so nothing needs undoing.
  if (media.protocol == "SRTP") {
    // Without keys every payload would be delivered encrypted, i.e. as garbage frames.
    env.setResultMsg("SRTP (RTP/SAVP) is not supported");
    return False;
  }
  auto depacketizer = streamkit::createDepacketizer(media);
  if (!depacketizer) {
    env.setResultMsg("RTP payload format unknown or not supported");
    return False;
  }

  // Port 0 is only used to classify the address; an address that fails to resolve is treated as
  // unicast IPv4.
  const auto address = streamkit::net::resolve(connectionEndpointName(), 0);
  const bool multicast = address && address->isMulticast();
  const int family = address ? address->family() : AF_INET;
  // When streaming over a connection no UDP socket is opened here.
  if (!m_state->overConnection) {
    unsigned short port = m_state->clientPort;
    // For unicast, ignoreUnicastSDPPorts drops the SDP port so ephemeral ports are used.
    if (!multicast && m_parent.ignoreUnicastSDPPorts()) port = 0;
    bool opened = false;
    if (port != 0) {
      // Receivers of one multicast group may share its ports. A unicast port is ours alone: shared,
      // the kernel would split the stream between the sockets.
      const auto rtpPort = static_cast<unsigned short>(port & ~1u);
      m_state->rtpSocket = streamkit::net::UdpSocket::open(family, rtpPort, multicast);
      if (!media.rtcpMux) {
        m_state->rtcpSocket = streamkit::net::UdpSocket::open(
            family, static_cast<unsigned short>(rtpPort + 1), multicast);
      }
      opened = m_state->rtpSocket.valid() && (media.rtcpMux || m_state->rtcpSocket.valid());
    } else if (media.rtcpMux) {
      m_state->rtpSocket = streamkit::net::UdpSocket::open(family, 0, false);
      opened = m_state->rtpSocket.valid();
    } else {
      // With no fixed port and separate RTCP, an adjacent even and odd pair is requested.
      opened = streamkit::net::openEvenOddPair(family, m_state->rtpSocket, m_state->rtcpSocket);
    }
    if (!opened) {
      env.setResultErrMsg("MediaSession::initiate(): unable to create RTP and RTCP sockets: ");
      // initiated is still false here, so deInitiate closes whatever did open but keeps clientPort
      // as it was.
      deInitiate();
      return False;
    }
    // Records the port actually bound, which matters when it was ephemeral.
    m_state->clientPort = m_state->rtpSocket.localPort();
    const unsigned kbps = media.bandwidthKbps;
    // b=AS kilobits per second times 125 gives bytes per second: 40000 kbps asks for 5,000,000
    // bytes, while anything below about 16777 kbps gets the 2 MiB floor. The clamp keeps the
    // product within int.
    m_state->rtpSocket.setReceiveBufferSize(
        std::max<int>(kMinReceiveBuffer, static_cast<int>(std::min(kbps, 1'000'000u) * 125)));
    if (multicast) {
      // A media-level source filter wins over the session-level one.
      const std::string& filter =
          media.sourceFilter.empty() ? m_state->sessionSourceFilter : media.sourceFilter;
      if (!filter.empty()) m_state->ssmSource = streamkit::net::resolve(filter, 0);
      const auto* source = m_state->ssmSource ? &*m_state->ssmSource : nullptr;
      m_state->rtpSocket.joinGroup(*address, source);
      if (m_state->rtcpSocket.valid()) m_state->rtcpSocket.joinGroup(*address, source);
      // Remembered so deInitiate and setStreamingOverConnection can leave the group.
      m_state->joinedGroup = address;
    }
  }

  // For example "video" and "H264" give "video/H264".
  const std::string mime = media.medium + "/" + media.codecName;
  m_state->source = streamkit::MultiFramedRTPSource::createNew(
      env, m_state->rtpSocket.fd(), static_cast<unsigned char>(media.payloadType), media.clockRate,
      mime, std::move(depacketizer));
  if (media.protocol == "UDP") m_state->source->setRawUdp(true);

  auto rtcpState = std::make_unique<streamkit::RTCPState>();
  // With mux the RTCP instance does not read the socket itself; packets reach it through the
  // handler set below.
  rtcpState->socketFd = media.rtcpMux ? m_state->rtpSocket.fd() : m_state->rtcpSocket.fd();
  rtcpState->readsSocket = !media.rtcpMux;
  rtcpState->source = m_state->source;
  rtcpState->cname = hostName();
  // 500 kbps is assumed when the SDP has no b=AS.
  rtcpState->bandwidthKbps = media.bandwidthKbps != 0 ? media.bandwidthKbps : 500;
  rtcpState->reportsEnabled = m_state->reportsEnabled;
  rtcpState->sender = m_state->rtcpSender;
  // An address from setDestinations wins; otherwise RTCP goes to the connection address on the
  // client port plus one (5002 gives 5003), or on the client port itself with mux. No destination
  // is set for an unresolved or unspecified address or port 0.
  if (m_state->rtcpDestination) {
    rtcpState->destination = m_state->rtcpDestination;
  } else if (address && !isUnspecified(*address) && m_state->clientPort != 0) {
    auto destination = *address;
    destination.setPort(media.rtcpMux ? m_state->clientPort
                                      : static_cast<std::uint16_t>(m_state->clientPort + 1));
    rtcpState->destination = destination;
  }
  m_state->rtcp = new RTCPInstance(env, std::move(rtcpState));
  if (media.rtcpMux) {
    RTCPInstance* rtcp = m_state->rtcp;
    m_state->source->setRtcpHandler(
        [rtcp](std::span<const std::uint8_t> packet) { rtcp->incomingPacket(packet); });
  }
  m_state->initiated = true;
  // Creating media overwrote the result message; leave it clean for the caller.
  env.setResultMsg("");
  return True;
}

void MediaSubsession::deInitiate() {
  Medium::close(m_state->rtcp);  // sends BYE while the sockets are still open
  m_state->rtcp = nullptr;
  Medium::close(m_state->source);
  m_state->source = nullptr;
  if (m_state->joinedGroup) {
    const auto* source = m_state->ssmSource ? &*m_state->ssmSource : nullptr;
    m_state->rtpSocket.leaveGroup(*m_state->joinedGroup, source);
    m_state->rtcpSocket.leaveGroup(*m_state->joinedGroup, source);
    m_state->joinedGroup.reset();
  }
  m_state->rtpSocket.close();
  m_state->rtcpSocket.close();
  // The SDP port is restored only after a completed initiate, so a port set before a failed
  // initiate is kept.
  if (m_state->initiated) m_state->clientPort = static_cast<unsigned short>(m_state->media.port);
  m_state->initiated = false;
}

Boolean MediaSubsession::setDestinations(char const* address, unsigned short rtcpPort) {
  // A null address is resolved as empty text, which is expected to fail.
  const auto resolved = streamkit::net::resolve(address != nullptr ? address : "", rtcpPort);
  if (!resolved) {
    m_parent.envir().setResultMsg("Failed to find network address for \"", address, "\"");
    return False;
  }
  // Kept for a later initiate and also applied at once to a live RTCP instance.
  m_state->rtcpDestination = resolved;
  if (m_state->rtcp != nullptr) m_state->rtcp->m_state->destination = resolved;
  return True;
}

Boolean MediaSubsession::setMulticastDestination(char const* groupAddress, unsigned short rtpPort) {
  if (groupAddress == nullptr || !streamkit::net::resolve(groupAddress, rtpPort)) {
    m_parent.envir().setResultMsg("Failed to find network address for \"", groupAddress, "\"");
    return False;
  }
  // Stored as the media c= so that connectionEndpointName returns the group.
  m_state->media.connectionAddress = groupAddress;
  m_state->media.port = rtpPort;
  m_state->clientPort = rtpPort;
  if (!m_state->initiated) return True;
  // Re-open the sockets on the server's group and port.
  deInitiate();
  m_state->clientPort = rtpPort;
  return initiate();
}

// Before initiate only the state changes, so initiate later opens no sockets. On a live subsession
// the source and RTCP stop using sockets and RTCP is sent through the sender.
void MediaSubsession::setStreamingOverConnection(PacketSender rtcpSender) {
  m_state->overConnection = true;
  m_state->rtcpSender = std::move(rtcpSender);
  m_state->rtcpDestination.reset();
  if (!m_state->initiated) return;
  TaskScheduler& scheduler = m_parent.envir().taskScheduler();
  m_state->source->setSocket(-1);
  auto& rtcpState = *m_state->rtcp->m_state;
  // Only a separate RTCP socket is read by the RTCP instance, so only that one is removed from
  // background handling.
  if (rtcpState.socketFd >= 0 && rtcpState.readsSocket)
    scheduler.disableBackgroundHandling(rtcpState.socketFd);
  rtcpState.socketFd = -1;
  rtcpState.destination.reset();
  rtcpState.sender = m_state->rtcpSender;
  if (m_state->joinedGroup) {
    m_state->rtpSocket.leaveGroup(*m_state->joinedGroup, nullptr);
    m_state->rtcpSocket.leaveGroup(*m_state->joinedGroup, nullptr);
    m_state->joinedGroup.reset();
  }
  m_state->rtpSocket.close();
  m_state->rtcpSocket.close();
}

Boolean MediaSubsession::isStreamingOverConnection() const { return m_state->overConnection; }

void MediaSubsession::deliverRTPPacket(std::span<const std::uint8_t> packet) {
  // Packets from the connection are stamped with the wall-clock arrival time; they are dropped
  // while no source exists.
  if (m_state->source != nullptr) m_state->source->deliverPacket(packet, wallClock());
}

void MediaSubsession::deliverRTCPPacket(std::span<const std::uint8_t> packet) {
  if (m_state->rtcp != nullptr) m_state->rtcp->incomingPacket(packet);
}

// Stored so that a later initiate passes it to the new RTCP instance.
void MediaSubsession::enableRTCPReports(Boolean enabled) {
  m_state->reportsEnabled = enabled;
  if (m_state->rtcp != nullptr) m_state->rtcp->setReportsEnabled(enabled);
}
