#pragma once

#include <memory>
#include <string>
#include <vector>

#include "transport/dtls_certificate.h"
#include "transport/transport_connection.h"
#include "transport/udp_address.h"

namespace webrtc::internal {

class TransportHub;

// The process's shared transport: the loop, its sockets, the DTLS certificate
// and the table that finds the connection of each datagram. Made once per
// process (or per factory); any thread may create connections. Destroying it
// closes the connections still open (without callbacks) and stops the loop;
// connections that outlive it do nothing more.
class SharedTransport {
 public:
  struct Config {
    std::vector<std::string> addresses;  // IP literals to bind
    int min_port = 0;
    int max_port = 65535;
  };
  static std::unique_ptr<SharedTransport> Create(const Config& config,
                                                 std::string* error);
  ~SharedTransport();
  SharedTransport(const SharedTransport&) = delete;
  SharedTransport& operator=(const SharedTransport&) = delete;

  std::shared_ptr<const DtlsCertificate> certificate() const;
  // The bound sockets, for the host candidates of answers.
  std::vector<UdpAddress> local_addresses() const;

  std::shared_ptr<TransportConnection> CreateConnection(
      TransportConnection::Config config,
      TransportConnection::Callbacks callbacks);

 private:
  explicit SharedTransport(std::shared_ptr<TransportHub> hub);

  std::shared_ptr<TransportHub> hub_;
};

}  // namespace webrtc::internal
