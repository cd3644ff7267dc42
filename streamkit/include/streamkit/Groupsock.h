#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "streamkit/UsageEnvironment.h"

// A port number, kept in network byte order.
class Port {
 public:
  explicit Port(std::uint16_t numInHostOrder) : m_portNum(htons(numInHostOrder)) {}
  std::uint16_t num() const { return m_portNum; }  // network order

 private:
  std::uint16_t m_portNum;
};

// The destination of an RTP sink: a group address, a port and a TTL. Only the
// SDP text of RTP sinks is made here, so no socket is opened for it.
class Groupsock {
 public:
  Groupsock(UsageEnvironment& env, struct in_addr const& groupAddr, Port port, std::uint8_t ttl)
      : m_env(env), m_groupAddress(groupAddr), m_port(port), m_ttl(ttl) {}
  Groupsock(const Groupsock&) = delete;
  Groupsock& operator=(const Groupsock&) = delete;

  UsageEnvironment& env() const { return m_env; }
  struct in_addr const& groupAddress() const {
    return m_groupAddress;
  }
  Port port() const { return m_port; }
  std::uint8_t ttl() const { return m_ttl; }

 private:
  UsageEnvironment& m_env;
  struct in_addr m_groupAddress;
  Port m_port;
  std::uint8_t m_ttl;
};
