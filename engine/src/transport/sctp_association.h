#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

struct socket;  // The SCTP stack's socket.

namespace webrtc::internal {

struct DataChannelOpen;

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
//
// Callbacks run outside the SCTP stack (after it returned), so they may call
// back into the association, and may destroy it. Only `send` runs inside the
// stack: it must not feed a packet back into any association synchronously.
// The process's SCTP stack starts with the first association and is kept until
// the process ends.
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
    // A received message; the owner reports it consumed (MessageConsumed)
    // once it is handled, which may be later, on another thread's behalf.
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
  // unless the descriptions say otherwise. max_message_size is the peer's
  // limit (its a=max-message-size): Send refuses larger messages. We send at
  // most kLargestSentMessage whatever the peer allows.
  static std::unique_ptr<SctpAssociation> Create(bool dtls_client,
                                                 uint16_t local_port,
                                                 uint16_t remote_port,
                                                 size_t max_message_size,
                                                 Callbacks callbacks,
                                                 std::string* error);
  ~SctpAssociation();
  SctpAssociation(const SctpAssociation&) = delete;
  SctpAssociation& operator=(const SctpAssociation&) = delete;

  // Once DTLS is connected: starts the association (both sides connect).
  // A packet from the peer starts it too.
  void Start();
  void HandlePacket(std::span<const uint8_t> packet);
  // Runs the SCTP timers of every association of the process. Pass the time
  // really elapsed: the stack dates retransmissions by the clock as well.
  static void HandleTimers(int64_t elapsed_ms);

  // Opens a channel of ours once the association is ready (queued before).
  std::optional<uint16_t> OpenChannel(const std::string& label,
                                      const DataChannelParameters& parameters);
  // An empty message is sent as the RFC 8831 empty string/binary PPID.
  // False for an unknown or closing channel, a message beyond the limit, or
  // when too much already waits for room in the stack.
  bool Send(uint16_t stream_id, bool binary, std::span<const uint8_t> data);
  // Resets the outgoing stream once what was sent on it is out;
  // on_channel_closed follows (at once if the association is not up).
  void CloseChannel(uint16_t stream_id);
  // Ends the association (ABORT is fine). No callback follows. Destroying an
  // association without Shutdown ends it silently (the peer times out).
  void Shutdown();
  // What we accept (our a=max-message-size); larger messages are dropped.
  static constexpr size_t kDefaultMaxReceivedMessageSize = 262144;
  static constexpr size_t kLargestSentMessage = 1024 * 1024;
  void set_max_received_message_size(size_t size) { max_received_message_size_ = size; }

  // User bytes of the channel still waiting in the association (not those
  // already handed to the stack).
  size_t buffered_amount(uint16_t stream_id) const;

  // Channels at once, ours and the peer's: a DATA_CHANNEL_OPEN beyond this,
  // or with a label or protocol beyond the bounds of data_channel_protocol.h,
  // is refused (its stream is reset), and OpenChannel fails.
  static constexpr size_t kMaxChannels = 256;
  // What received messages may hold while their owner has not consumed them
  // (each counts its size and kReceivedMessageCost): before a message could
  // take more, the association stops reading from the stack, whose receive
  // window then closes and stops the peer. Reading resumes once the owner
  // consumed half of it.
  static constexpr size_t kMaxUnconsumedBytes = 2 * 1024 * 1024;
  static constexpr size_t kReceivedMessageCost = 128;
  // A message handed to on_message of `size` bytes is handled.
  void MessageConsumed(size_t size);
  size_t unconsumed_bytes() const { return unconsumed_bytes_; }
  // Channels in use, closing ones included (stream ids not yet free).
  size_t channel_count() const { return channels_.size(); }

 private:
  // Streams we offer and accept; browsers ask for the maximum and settle on
  // what both sides allow.
  static constexpr uint16_t kMaxStreams = 1024;

  struct Channel {
    DataChannelParameters parameters;
    bool ours = false;
    // Ours: the peer acknowledged the channel (or sent on it); until then
    // messages go ordered, after the DATA_CHANNEL_OPEN.
    bool acknowledged = false;
    bool outgoing_reset_requested = false;
    bool outgoing_reset_done = false;
    bool incoming_reset = false;
    bool close_reported = false;
    size_t buffered = 0;  // user bytes waiting in outgoing_
    size_t queued = 0;    // messages waiting in outgoing_
  };
  struct OutgoingMessage {
    uint16_t stream_id = 0;
    uint32_t ppid = 0;
    bool unordered = false;
    std::optional<uint16_t> max_retransmits;
    std::optional<uint16_t> max_packet_life_time_ms;
    std::vector<uint8_t> payload;
    size_t user_size = 0;  // what buffered_amount counts
  };
  enum class SendResult { kSent, kBlocked, kFailed };
  // A message being reassembled from partial deliveries.
  struct PartialMessage {
    bool active = false;
    bool oversized = false;
    uint16_t stream_id = 0;
    uint32_t ppid = 0;
    std::vector<uint8_t> data;
  };

  SctpAssociation(bool dtls_client,
                  uint16_t local_port,
                  uint16_t remote_port,
                  size_t max_message_size,
                  Callbacks callbacks);
  bool OpenSocket(std::string* error);
  void SetPathMtu();
  static int OnSctpOutput(void* address, void* buffer, size_t length, uint8_t tos,
                          uint8_t set_df);
  static void OnSctpUpcall(struct socket* socket, void* argument, int flags);

  // After the stack ran for this association: deliver what it received, send
  // what waits. Returns false when a callback destroyed the association.
  bool AfterStackCall();
  bool DrainSocket();
  bool HandleNotification(std::span<const uint8_t> notification);
  bool HandleAssociationChange(std::span<const uint8_t> notification);
  bool HandleStreamReset(std::span<const uint8_t> notification);
  bool HandleData(uint16_t stream_id, uint32_t ppid, bool complete,
                  std::span<const uint8_t> data);
  bool DispatchMessage(uint16_t stream_id, uint32_t ppid, std::span<const uint8_t> data);
  bool HandleDcep(uint16_t stream_id, std::span<const uint8_t> message);
  bool AcceptsChannel(const DataChannelOpen& open) const;
  void RefuseChannel(uint16_t stream_id);
  size_t LiveChannelCount() const;
  // Whether reading waits until the owner consumed what it holds.
  bool ReceiveFull() const;
  bool HandleIncomingReset(uint16_t stream_id);
  bool HandleOutgoingResetDone(uint16_t stream_id);
  bool ReportChannelClosed(uint16_t stream_id);
  bool ReportAssociationClosed(const std::string& reason);
  void ForgetChannelIfDone(uint16_t stream_id);

  bool Enqueue(OutgoingMessage message);
  SendResult SendNow(const OutgoingMessage& header, std::span<const uint8_t> payload);
  void FlushOutgoing();
  void DropQueued(uint16_t stream_id);
  void ProcessPendingResets();
  std::optional<uint16_t> FreeStreamId() const;

  const bool dtls_client_;
  const uint16_t local_port_;
  const uint16_t remote_port_;
  const size_t max_sent_message_size_;
  size_t max_received_message_size_ = kDefaultMaxReceivedMessageSize;
  const Callbacks callbacks_;

  struct socket* socket_ = nullptr;
  bool started_ = false;
  bool ready_ = false;
  bool closed_reported_ = false;
  bool readable_ = false;  // set by the stack's upcall
  bool draining_ = false;
  size_t unconsumed_bytes_ = 0;
  bool receive_paused_ = false;  // the stack holds data we did not read
  size_t refused_channels_ = 0;
  uint16_t outgoing_streams_;
  std::map<uint16_t, Channel> channels_;
  std::deque<OutgoingMessage> outgoing_;
  size_t outgoing_bytes_ = 0;
  std::set<uint16_t> pending_resets_;
  PartialMessage partial_;
  // The running dispatches (innermost first), told when a callback destroys
  // the association under them.
  struct DestructionGuard {
    explicit DestructionGuard(SctpAssociation* guarded);
    ~DestructionGuard();
    DestructionGuard(const DestructionGuard&) = delete;
    DestructionGuard& operator=(const DestructionGuard&) = delete;
    SctpAssociation* association;
    DestructionGuard* outer;
    bool destroyed = false;
  };
  DestructionGuard* guard_ = nullptr;
};

}  // namespace webrtc::internal
