/*
 * Starts the embedded STUN and TURN servers on a thread's socket server from command-line address
 * strings, which for TURN may carry a "user:password@" prefix. Each start function prints why and
 * returns nullptr when an address does not parse.
 */
#include "EmbeddedServers.h"

#include <sys/socket.h>

#include <iostream>

#include "p2p/base/basic_packet_socket_factory.h"
#include "rtc_base/async_udp_socket.h"
#include "rtc_base/logging.h"
#include "rtc_base/socket_address.h"

std::string turnAddressPart(const std::string& text) {
  const size_t first = text.find('@');
  if (first == std::string::npos) return text;
  const size_t second = text.find('@', first + 1);
  return text.substr(first + 1, second == std::string::npos ? std::string::npos
                                                            : second - first - 1);
}

namespace {

bool parseAddress(const std::string& text, rtc::SocketAddress& address, const char* what) {
  if (!address.FromString(text)) {
    std::cout << "Cannot start " << what << " server: bad address " << text << std::endl;
    return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<cricket::StunServer> startStunServer(rtc::Thread* thread,
                                                     const std::string& localstunurl) {
  rtc::SocketAddress address;
  if (!parseAddress(localstunurl, address, "STUN")) return nullptr;
  rtc::AsyncUDPSocket* socket = rtc::AsyncUDPSocket::Create(thread->socketserver(), address);
  if (socket == nullptr) return nullptr;
  auto server = std::make_unique<cricket::StunServer>(socket);
  std::cout << "STUN Listening at " << address.ToString() << std::endl;
  return server;
}

std::unique_ptr<cricket::TurnServer> startTurnServer(rtc::Thread* thread,
                                                     const std::string& localturnurl,
                                                     const std::string& turnurl) {
  rtc::SocketAddress listening;
  rtc::SocketAddress external;
  // The listening address comes from localturnurl and the external one from turnurl; both must
  // parse.
  if (!parseAddress(turnAddressPart(localturnurl), listening, "TURN") ||
      !parseAddress(turnAddressPart(turnurl), external, "TURN")) {
    return nullptr;
  }
  auto server = std::make_unique<cricket::TurnServer>(thread);

  // Only the user of the "-T" credential may allocate relays: the server is never open.
  const size_t at = localturnurl.find('@');
  // The user ends at the first ':', so "me:pa:ss@host" gives user "me" and password "pa:ss"; with
  // no '@' the user is empty.
  const std::string credential = at == std::string::npos ? "" : localturnurl.substr(0, at);
  const size_t colon = credential.find(':');
  const std::string user = credential.substr(0, colon);
  const std::string password = colon == std::string::npos ? "" : credential.substr(colon + 1);
  if (user.empty()) RTC_LOG(LS_WARNING) << "TURN server without a user: it relays for nobody";
  server->SetCredentials(user, password);

  // The TCP listener is added only when the socket could be created; the server is returned either
  // way.
  if (rtc::Socket* socket = thread->socketserver()->CreateSocket(AF_INET, SOCK_STREAM)) {
    std::cout << "TURN Listening TCP at " << listening.ToString() << std::endl;
    socket->Bind(listening);
    socket->Listen(5);
    server->AddInternalServerSocket(socket, cricket::PROTO_TCP);
  }
  std::cout << "TURN external addr:" << external.ToString() << std::endl;
  // Relay sockets use the external IP with port 0, so the system picks each relay port.
  server->SetExternalSocketFactory(new rtc::BasicPacketSocketFactory(thread->socketserver()),
                                   rtc::SocketAddress(external.ipaddr(), 0));
  return server;
}
