#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "transport/sctp_association.h"

namespace webrtc::internal {

// The messages that open a data channel (RFC 8832) and the payload protocol
// identifiers of the messages on it (RFC 8831). Pure functions, no state.

// SCTP payload protocol identifiers.
inline constexpr uint32_t kPpidDcep = 50;
inline constexpr uint32_t kPpidString = 51;
inline constexpr uint32_t kPpidBinary = 53;
inline constexpr uint32_t kPpidStringEmpty = 56;
inline constexpr uint32_t kPpidBinaryEmpty = 57;

// DCEP message types.
inline constexpr uint8_t kDcepAck = 0x02;
inline constexpr uint8_t kDcepOpen = 0x03;

// Channel types of DATA_CHANNEL_OPEN: the high bit means unordered.
inline constexpr uint8_t kChannelReliable = 0x00;
inline constexpr uint8_t kChannelPartialReliableRexmit = 0x01;
inline constexpr uint8_t kChannelPartialReliableTimed = 0x02;
inline constexpr uint8_t kChannelUnorderedBit = 0x80;

struct DataChannelOpen {
  std::string label;
  DataChannelParameters parameters;
};

// What we keep of a channel's label and protocol, each: the wire allows
// 65,535 bytes, which a peer would make every channel hold.
inline constexpr size_t kMaxChannelLabelSize = 1024;
inline constexpr size_t kMaxChannelProtocolSize = 1024;
bool WithinChannelNameBounds(std::string_view label, std::string_view protocol);

// The priority field of DATA_CHANNEL_OPEN for a priority class and back:
// class 0 is the default ("low", 256), 1 very low (128), 2 medium (512),
// 3 high (1024). Unknown wire values fall into the nearest class.
uint16_t DcepPriorityFromClass(uint8_t priority_class);
uint8_t DcepPriorityClass(uint16_t priority);

// Writes DATA_CHANNEL_OPEN. A channel with both a retransmission limit and a
// lifetime (which the browser API forbids) is written with the limit.
std::vector<uint8_t> WriteDataChannelOpen(const std::string& label,
                                          const DataChannelParameters& parameters);
std::vector<uint8_t> WriteDataChannelAck();

// Parses DATA_CHANNEL_OPEN; nullopt for anything malformed (wrong type, an
// unknown channel type, lengths beyond the message).
std::optional<DataChannelOpen> ParseDataChannelOpen(std::span<const uint8_t> message);
bool IsDataChannelAck(std::span<const uint8_t> message);

// Whether a payload protocol identifier carries user data, and of what kind.
bool IsUserDataPpid(uint32_t ppid);
bool IsBinaryPpid(uint32_t ppid);
bool IsEmptyPpid(uint32_t ppid);
uint32_t PpidFor(bool binary, bool empty);

}  // namespace webrtc::internal
