#pragma once

#include <optional>
#include <string>

#include "net/NetAddress.h"
#include "net/UdpSocket.h"
#include "sdp/SdpParser.h"
#include "streamkit/MediaSession.h"

class RTCPInstance;

namespace streamkit {

class MultiFramedRTPSource;

// What a MediaSubsession knows and owns.
struct SubsessionState {
  sdp::MediaDescription media;
  std::string sessionConnection;    // session-level c= address
  std::string sessionSourceFilter;  // session-level a=source-filter source
  unsigned short clientPort = 0;    // RTP port to receive on; 0: ephemeral
  // Declared before the media objects: the source and the RTCP instance use the sockets.
  net::UdpSocket rtpSocket;
  net::UdpSocket rtcpSocket;
  std::optional<net::NetAddress> joinedGroup;
  std::optional<net::NetAddress> ssmSource;
  std::optional<net::NetAddress> rtcpDestination;
  MultiFramedRTPSource* source = nullptr;  // media, closed by deInitiate
  RTCPInstance* rtcp = nullptr;
  bool initiated = false;
  bool overConnection = false;
  bool reportsEnabled = true;
  MediaSubsession::PacketSender rtcpSender;
};

}  // namespace streamkit
