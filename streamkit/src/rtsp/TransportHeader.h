#pragma once

// The Transport header, RFC 2326 section 12.39:
//
//   Transport      = "Transport" ":" 1#transport-spec
//   transport-spec = transport-protocol/profile[/lower-transport] *(";" parameter)
//   parameter      = "unicast" | "multicast" | "destination" ["=" address] | "source" "=" address
//                  | "interleaved" "=" channel ["-" channel] | "ttl" "=" ttl
//                  | "port" / "client_port" / "server_port" "=" port ["-" port]
//                  | "ssrc" "=" 8*8HEX | "mode" "=" <"> 1#mode <">
//
// Only the first transport-spec of a list is read: a server answers SETUP with the one it chose.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace streamkit::rtsp {

inline constexpr size_t kMaxTransportText = 1024;

struct NumberPair {
  uint16_t first = 0;
  std::optional<uint16_t> second;
  bool operator==(const NumberPair&) const = default;
};

struct TransportHeader {
  std::string protocol = "RTP/AVP";  // transport-protocol/profile, e.g. "RTP/AVP"
  std::string lowerTransport;        // "TCP", "UDP" or empty (UDP)
  bool multicast = false;
  std::optional<std::string> destination;
  std::optional<std::string> source;
  std::optional<NumberPair> interleaved;  // channels 0..255
  std::optional<NumberPair> port;         // multicast ports
  std::optional<NumberPair> clientPort;
  std::optional<NumberPair> serverPort;
  std::optional<unsigned> ttl;
  std::optional<uint32_t> ssrc;
  std::string mode;

  bool usesTcp() const;
  bool operator==(const TransportHeader&) const = default;
};

std::optional<TransportHeader> parseTransportHeader(std::string_view text);
std::string formatTransportHeader(const TransportHeader& transport);

}  // namespace streamkit::rtsp
