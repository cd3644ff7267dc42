#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace webrtc::internal {

// How a data channel delivers (RFC 8832 channel types).
struct DataChannelParameters {
  bool ordered = true;
  std::optional<uint16_t> max_retransmits;
  std::optional<uint16_t> max_packet_life_time_ms;
  std::string protocol;
  uint8_t priority_class = 0;  // unused on the wire beyond the DCEP field
};

// The SCTP association of one connection over its DTLS transport (RFC 8261)
// with the data channels on it (RFC 8831, and the establishment protocol of
// RFC 8832). Outgoing SCTP packets go to Callbacks::send (to be sent as DTLS
// application data); incoming ones are fed with HandlePacket. No thread of
// its own: the owner calls HandleTimers about every 10 ms while any
// association lives. Every association of the process is used on one thread
// (the loop thread).
class SctpAssociation {
 public:
  struct Callbacks {
    std::function<void(std::span<const uint8_t> packet)> send;
    // The association is up (or came up again): channels can open.
    std::function<void()> on_ready;
    // The peer opened a channel (DATA_CHANNEL_OPEN), already acknowledged.
    std::function<void(uint16_t stream_id,
                       const std::string& label,
                       const DataChannelParameters& parameters)>
        on_remote_channel;
    // A channel we opened was acknowledged (DATA_CHANNEL_ACK), or the peer
    // sent data on it first.
    std::function<void(uint16_t stream_id)> on_channel_open;
    std::function<void(uint16_t stream_id,
                       bool binary,
                       std::span<const uint8_t> data)>
        on_message;
    // The stream was reset by either side.
    std::function<void(uint16_t stream_id)> on_channel_closed;
    // The association ended (abort, shutdown, or failure).
    std::function<void(const std::string& reason)> on_closed;
  };

  // dtls_client: the DTLS client uses even stream ids for the channels it
  // opens, the server odd ones (RFC 8832 section 6). Both ends use port 5000
  // unless the descriptions say otherwise.
  static std::unique_ptr<SctpAssociation> Create(bool dtls_client,
                                                 uint16_t local_port,
                                                 uint16_t remote_port,
                                                 size_t max_message_size,
                                                 Callbacks callbacks,
                                                 std::string* error);
  ~SctpAssociation();

  // Once DTLS is connected: starts the association (both sides connect).
  void Start();
  void HandlePacket(std::span<const uint8_t> packet);
  // Runs the SCTP timers of every association of the process.
  static void HandleTimers(int64_t elapsed_ms);

  // Opens a channel of ours once the association is ready (queued before).
  std::optional<uint16_t> OpenChannel(const std::string& label,
                                      const DataChannelParameters& parameters);
  // An empty message is sent as the RFC 8831 empty string/binary PPID.
  bool Send(uint16_t stream_id, bool binary, std::span<const uint8_t> data);
  // Resets the outgoing stream; on_channel_closed follows.
  void CloseChannel(uint16_t stream_id);
  // Ends the association (ABORT is fine).
  void Shutdown();
  size_t buffered_amount(uint16_t stream_id) const;
};

}  // namespace webrtc::internal
