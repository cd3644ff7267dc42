#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "streamkit/FramedSource.h"
#include "streamkit/MediaSink.h"
#include "streamkit/Medium.h"
#include "streamkit/RTPSource.h"

class MediaSubsession;
class RTCPInstance;

namespace streamkit {
struct SubsessionState;
}

// A multimedia session described by SDP: one MediaSubsession per usable "m=" section, in order.
class MediaSession : public Medium {
 public:
  // Null on failure, with the reason as the result message ("Invalid SDP line: ...",
  // "Unknown codec name for RTP payload type <pt>"). m= lines that cannot be received are
  // reported on the console ("Bad SDP \"m=\" line: ...") and skipped.
  static MediaSession* createNew(UsageEnvironment& env, char const* sdpDescription);

  Boolean isMediaSession() const override { return True; }

  Boolean hasSubsessions() const { return !m_subsessions.empty(); }
  char const* sessionName() const { return m_name.c_str(); }
  char const* sessionDescription() const { return m_info.c_str(); }
  // a=control of the session; null when absent.
  char const* controlPath() const { return m_control.empty() ? nullptr : m_control.c_str(); }
  char const* connectionEndpointName() const { return m_connectionAddress.c_str(); }
  char const* mediaSessionType() const { return m_type.c_str(); }
  // From a=range:npt= (seconds; -1 when absent) and a=range:clock= (empty when absent).
  double playStartTime() const { return m_playStartTime; }
  double playEndTime() const { return m_playEndTime; }
  char const* absStartTime() const { return m_absStartTime.c_str(); }
  char const* absEndTime() const { return m_absEndTime.c_str(); }

  // RTSP clients call this before initiating: unicast subsessions then receive on ephemeral
  // ports instead of the ports of their m= lines (several sessions may name the same port).
  void setIgnoreUnicastSDPPorts(Boolean ignore) { m_ignoreUnicastSDPPorts = ignore; }
  Boolean ignoreUnicastSDPPorts() const { return m_ignoreUnicastSDPPorts; }

 protected:
  explicit MediaSession(UsageEnvironment& env);
  ~MediaSession() override;

 private:
  friend class MediaSubsessionIterator;
  Boolean initializeWithSDP(char const* sdpDescription);

  std::string m_name, m_info, m_control, m_connectionAddress, m_type;
  double m_playStartTime = -1, m_playEndTime = -1;
  std::string m_absStartTime, m_absEndTime;
  Boolean m_ignoreUnicastSDPPorts = False;
  std::vector<std::unique_ptr<MediaSubsession>> m_subsessions;
};

class MediaSubsessionIterator {
 public:
  explicit MediaSubsessionIterator(MediaSession const& session);
  // The next subsession in SDP order; null at the end.
  MediaSubsession* next();
  void reset() { m_index = 0; }

 private:
  MediaSession const& m_session;
  std::size_t m_index = 0;
};

// One "m=" section: its SDP attributes, and once initiated its sockets, RTP source (the frame
// source for sinks) and RTCP instance. Owned by its MediaSession.
class MediaSubsession {
 public:
  ~MediaSubsession();
  MediaSubsession(const MediaSubsession&) = delete;
  MediaSubsession& operator=(const MediaSubsession&) = delete;

  MediaSession& parentSession() const { return m_parent; }

  // --- From the SDP ---
  // Raw SDP text from this m= line up to the next one (original case and line ends).
  char const* savedSDPLines() const;
  char const* mediumName() const;    // "video", "audio", ...
  char const* codecName() const;     // upper case, e.g. "H264", "OPUS"
  char const* protocolName() const;  // "RTP", "SRTP" or "UDP"
  // a=control; null when absent.
  char const* controlPath() const;
  // Media c= address, else the session's (empty when neither).
  char const* connectionEndpointName() const;
  unsigned char rtpPayloadFormat() const;
  unsigned rtpTimestampFrequency() const;
  unsigned numChannels() const;
  unsigned bandwidth() const;  // b=AS, kbit/s
  Boolean rtcpIsMuxed() const;
  Boolean isSSM() const;  // a=source-filter
  unsigned short videoWidth() const;
  unsigned short videoHeight() const;
  double videoFPS() const;
  double playStartTime() const;
  double playEndTime() const;
  // a=fmtp parameters by lower-case name: the text ("" when absent), a number, a flag.
  char const* attrVal_str(char const* attrName) const;
  unsigned attrVal_int(char const* attrName) const;
  Boolean attrVal_bool(char const* attrName) const;

  // --- Reception ---
  // Opens the RTP and RTCP sockets and builds the RTP source and RTCP instance. True at once when
  // already initiated. On failure everything is undone and the result message says why
  // ("RTP payload format unknown or not supported", ...). The argument is unused (kept for
  // callers written against the usual signature).
  Boolean initiate(int useSpecialRTPoffset = -1);
  // Closes what initiate() made: sends RTCP BYE, closes the source and the sockets.
  void deInitiate();
  Boolean isInitiated() const;

  // The RTP port to receive on; before initiate(). 0 picks an ephemeral even/odd pair.
  Boolean setClientPortNum(unsigned short portNum);
  unsigned short clientPortNum() const;

  FramedSource* readSource() const;
  RTPSource* rtpSource() const;
  RTCPInstance* rtcpInstance() const;

  // UDP sockets once initiated (-1 when none), e.g. to send NAT keep-alive packets from them.
  int rtpSocketNum() const;
  int rtcpSocketNum() const;

  // Where RTCP receiver reports go over UDP: `address` (numeric IPv4/IPv6 or host name) and
  // `rtcpPort` (normally server_port + 1 of the SETUP answer; equal to the RTP port with
  // rtcp-mux). Without this, reports go to the connection address of the SDP.
  Boolean setDestinations(char const* address, unsigned short rtcpPort);

  // Multicast transport chosen by the server: leave the SDP group, join `groupAddress` and
  // receive on `rtpPort` (RTCP on rtpPort + 1). Before or after initiate().
  Boolean setMulticastDestination(char const* groupAddress, unsigned short rtpPort);

  // --- Media carried over another connection (RTSP interleaved TCP or HTTP tunnel) ---
  // Sends one RTCP packet towards the server, e.g. as interleaved frame on rtcpChannelId.
  using PacketSender = std::function<void(std::span<const std::uint8_t> packet)>;
  // Receive through deliverRTPPacket/deliverRTCPPacket instead of UDP: closes the UDP sockets
  // (if initiated) and initiate() opens none afterwards. RTCP reports go to `rtcpSender`, which
  // must stay callable until the subsession is deinitiated or its session closed (that sends a
  // BYE through it); pass null to send nothing.
  void setStreamingOverConnection(PacketSender rtcpSender);
  Boolean isStreamingOverConnection() const;
  // One RTP packet / RTCP compound packet that arrived out of band. Counted and handled exactly as
  // if it had arrived on the subsession's socket (RTP is dropped until the source is read).
  void deliverRTPPacket(std::span<const std::uint8_t> packet);
  void deliverRTCPPacket(std::span<const std::uint8_t> packet);
  // Receiver reports are sent only while enabled (default: enabled). RTSP clients over TCP hold
  // them back between SETUP and the PLAY answer.
  void enableRTCPReports(Boolean enabled);

  // --- Slots for the session's user (never touched by the toolkit) ---
  unsigned short serverPortNum = 0;  // server_port of the SETUP answer
  unsigned char rtpChannelId = 0;    // interleaved channels
  unsigned char rtcpChannelId = 0;
  MediaSink* sink = nullptr;
  void* miscPtr = nullptr;
  std::string sessionId;  // RTSP session of this subsession

 private:
  friend class MediaSession;
  MediaSubsession(MediaSession& parent, std::unique_ptr<streamkit::SubsessionState> state);

  MediaSession& m_parent;
  std::unique_ptr<streamkit::SubsessionState> m_state;
};
