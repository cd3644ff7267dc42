/*
 * Encodes and decodes the DCEP open and ack messages and classifies SCTP payload protocol
 * identifiers. The open message is a 12-byte big-endian header followed by the label and then the
 * protocol. Its priority field converts to and from a small class number through one table. Its
 * reliability field fills at most one of the two partial-reliability limits.
 */
#include "transport/data_channel_protocol.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace webrtc::internal {
namespace {

// Type, channel type, priority, reliability parameter, label and protocol
// lengths.
constexpr size_t kOpenHeaderSize = 12;

struct PriorityClass {
  uint8_t priority_class;
  uint16_t priority;
};
// Ascending by wire value.
constexpr PriorityClass kPriorityClasses[] = {
    {1, 128}, {0, 256}, {2, 512}, {3, 1024}};

// The caller must keep offset + 1 (for ReadU32, offset + 3) within data; ParseDataChannelOpen
// checks its 12-byte minimum before any read.
uint16_t ReadU16(std::span<const uint8_t> data, size_t offset) {
  return static_cast<uint16_t>((data[offset] << 8) | data[offset + 1]);
}

uint32_t ReadU32(std::span<const uint8_t> data, size_t offset) {
  return (static_cast<uint32_t>(data[offset]) << 24) |
         (static_cast<uint32_t>(data[offset + 1]) << 16) |
         (static_cast<uint32_t>(data[offset + 2]) << 8) | data[offset + 3];
}

void AppendU16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void AppendU32(std::vector<uint8_t>& out, uint32_t value) {
  AppendU16(out, static_cast<uint16_t>(value >> 16));
  AppendU16(out, static_cast<uint16_t>(value));
}

}  // namespace

uint16_t DcepPriorityFromClass(uint8_t priority_class) {
  for (const PriorityClass& entry : kPriorityClasses) {
    if (entry.priority_class == priority_class)
      return entry.priority;
  }
  // An unknown class is written as 256, the priority of class 0.
  return 256;
}

// Returns the class of the first entry whose priority is at least the given one, so values round
// up: 300 gives class 2 (512), 100 gives class 1, and anything above 1024 gives class 3.
uint8_t DcepPriorityClass(uint16_t priority) {
  for (const PriorityClass& entry : kPriorityClasses) {
    if (priority <= entry.priority)
      return entry.priority_class;
  }
  return kPriorityClasses[std::size(kPriorityClasses) - 1].priority_class;
}

bool WithinChannelNameBounds(std::string_view label, std::string_view protocol) {
  return label.size() <= kMaxChannelLabelSize && protocol.size() <= kMaxChannelProtocolSize;
}

std::vector<uint8_t> WriteDataChannelOpen(const std::string& label,
                                          const DataChannelParameters& parameters) {
  uint8_t channel_type = kChannelReliable;
  uint32_t reliability = 0;
  // A retransmission limit takes precedence over a lifetime; with neither, the channel is reliable
  // and the reliability field stays 0.
  if (parameters.max_retransmits) {
    channel_type = kChannelPartialReliableRexmit;
    reliability = *parameters.max_retransmits;
  } else if (parameters.max_packet_life_time_ms) {
    channel_type = kChannelPartialReliableTimed;
    reliability = *parameters.max_packet_life_time_ms;
  }
  if (!parameters.ordered)
    channel_type |= kChannelUnorderedBit;
  // Both strings are limited to 65535 bytes by the length fields.
  const size_t label_size = std::min<size_t>(label.size(), 0xffff);
  const size_t protocol_size = std::min<size_t>(parameters.protocol.size(), 0xffff);

  std::vector<uint8_t> out;
  out.reserve(kOpenHeaderSize + label_size + protocol_size);
  out.push_back(kDcepOpen);
  out.push_back(channel_type);
  AppendU16(out, DcepPriorityFromClass(parameters.priority_class));
  AppendU32(out, reliability);
  // The lengths written are the cut sizes, so they always match the bytes appended below.
  AppendU16(out, static_cast<uint16_t>(label_size));
  AppendU16(out, static_cast<uint16_t>(protocol_size));
  out.insert(out.end(), label.begin(), label.begin() + static_cast<ptrdiff_t>(label_size));
  out.insert(out.end(), parameters.protocol.begin(),
             parameters.protocol.begin() + static_cast<ptrdiff_t>(protocol_size));
  return out;
}

std::vector<uint8_t> WriteDataChannelAck() {
  return {kDcepAck};
}

std::optional<DataChannelOpen> ParseDataChannelOpen(std::span<const uint8_t> message) {
  if (message.size() < kOpenHeaderSize || message[0] != kDcepOpen)
    return std::nullopt;
  const uint8_t channel_type = message[1];
  const uint32_t reliability = ReadU32(message, 4);
  const size_t label_size = ReadU16(message, 8);
  const size_t protocol_size = ReadU16(message, 10);
  // The subtraction cannot wrap because the size is at least 12 here; bytes beyond the two
  // announced strings are ignored.
  if (message.size() - kOpenHeaderSize < label_size + protocol_size)
    return std::nullopt;

  DataChannelOpen open;
  open.parameters.ordered = (channel_type & kChannelUnorderedBit) == 0;
  // Values beyond the 16 bits of the parameters saturate; they mean "many".
  const auto saturated = static_cast<uint16_t>(std::min<uint32_t>(reliability, 0xffff));
  // The unordered bit is masked off so ordered and unordered channels share these cases, and any
  // other type is rejected; a reliability of 100000 is stored as 65535.
  switch (channel_type & ~kChannelUnorderedBit) {
    case kChannelReliable:
      break;
    case kChannelPartialReliableRexmit:
      open.parameters.max_retransmits = saturated;
      break;
    case kChannelPartialReliableTimed:
      open.parameters.max_packet_life_time_ms = saturated;
      break;
    default:
      return std::nullopt;
  }
  open.parameters.priority_class = DcepPriorityClass(ReadU16(message, 2));
  // The label starts right after the header and the protocol right after the label, both within
  // the bounds checked above.
  const auto* text = reinterpret_cast<const char*>(message.data() + kOpenHeaderSize);
  open.label.assign(text, label_size);
  open.parameters.protocol.assign(text + label_size, protocol_size);
  return open;
}

bool IsDataChannelAck(std::span<const uint8_t> message) {
  return !message.empty() && message[0] == kDcepAck;
}

bool IsUserDataPpid(uint32_t ppid) {
  // DCEP control messages (kPpidDcep) are not user data.
  return ppid == kPpidString || ppid == kPpidBinary || IsEmptyPpid(ppid);
}

bool IsBinaryPpid(uint32_t ppid) {
  return ppid == kPpidBinary || ppid == kPpidBinaryEmpty;
}

bool IsEmptyPpid(uint32_t ppid) {
  return ppid == kPpidStringEmpty || ppid == kPpidBinaryEmpty;
}

uint32_t PpidFor(bool binary, bool empty) {
  if (empty)
    return binary ? kPpidBinaryEmpty : kPpidStringEmpty;
  return binary ? kPpidBinary : kPpidString;
}

}  // namespace webrtc::internal
