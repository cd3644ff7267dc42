/*
 * Turns what the SCTP stack delivered on an association's socket into channel state and callbacks.
 * DrainSocket reads messages and notifications in a loop. Notifications go through
 * HandleNotification to the association-change and stream-reset handlers. Data goes through
 * HandleData, which reassembles partial deliveries, to DispatchMessage, which splits DCEP from
 * user messages. Every callback runs under a DestructionGuard, and each handler returns false once
 * a callback destroyed the association, so every caller up to DrainSocket stops touching members
 * at once. A channel entry stays in channels_ until both of its directions are reset.
 */
#include "transport/sctp_association.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

#include "rtc_base/logging.h"
#include "transport/data_channel_protocol.h"

// The receiving half of the association: what the stack delivered (messages,
// events) turned into channel state and callbacks.

namespace webrtc::internal {
namespace {

constexpr size_t kReceiveBufferSize = 64 * 1024;

// Copies the first `size` bytes into a zeroed T, so a caller can read just a fixed header (size
// below sizeof(T)) with the later fields left zero; false when the bytes are shorter than `size`.
template <typename T>
bool ReadStruct(std::span<const uint8_t> bytes, T* out, size_t size = sizeof(T)) {
  if (bytes.size() < size)
    return false;
  std::memset(out, 0, sizeof(T));
  std::memcpy(out, bytes.data(), size);
  return true;
}

// Received messages land in one buffer shared by every association; a
// dispatch that runs inside another one's callback gets a buffer of its own.
class ReceiveBuffer {
 public:
  // The first buffer alive takes the static array and marks it in use; one made while it lives (a
  // drain started from inside another drain's callback) allocates its own 64 KiB vector, and only
  // the owner of the shared array clears the flag.
  ReceiveBuffer() {
    static std::array<uint8_t, kReceiveBufferSize> shared;
    static bool in_use = false;
    if (in_use) {
      own_.resize(kReceiveBufferSize);
      data_ = own_.data();
    } else {
      in_use = true;
      in_use_ = &in_use;
      data_ = shared.data();
    }
  }
  ~ReceiveBuffer() {
    if (in_use_)
      *in_use_ = false;
  }
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
  uint8_t* data() { return data_; }

 private:
  std::vector<uint8_t> own_;
  bool* in_use_ = nullptr;
  uint8_t* data_ = nullptr;
};

}  // namespace

// A call made while this association is already draining (from one of its callbacks) returns at
// once; the outer loop reads the rest.
bool SctpAssociation::DrainSocket() {
  if (draining_ || !socket_)
    return true;  // the running drain reads the rest
  draining_ = true;
  // Cleared before reading, so an upcall that arrives during the loop can set it again.
  readable_ = false;
  DestructionGuard guard(this);
  ReceiveBuffer buffer;
  while (socket_) {
    // Between messages: the next one might not fit what the owner may hold.
    if (!partial_.active && ReceiveFull()) {
      receive_paused_ = true;
      break;
    }
    sockaddr_conn from{};
    socklen_t from_length = sizeof(from);
    sctp_rcvinfo info{};
    socklen_t info_length = sizeof(info);
    unsigned int info_type = 0;
    int flags = 0;
    const ssize_t received =
        usrsctp_recvv(socket_, buffer.data(), kReceiveBufferSize, reinterpret_cast<sockaddr*>(&from),
                      &from_length, &info, &info_length, &info_type, &flags);
    // Zero or less means nothing more to read (or an error): the loop ends and draining_ is
    // cleared.
    if (received <= 0)
      break;
    const std::span<const uint8_t> bytes(buffer.data(), static_cast<size_t>(received));
    // One call returns both kinds, told apart by MSG_NOTIFICATION; MSG_EOR marks a message's last
    // piece, and the PPID arrives in network byte order.
    const bool alive = (flags & MSG_NOTIFICATION)
                           ? HandleNotification(bytes)
                           : HandleData(info.rcv_sid, ntohl(info.rcv_ppid),
                                        (flags & MSG_EOR) != 0, bytes);
    // Returns without touching draining_ or socket_, which belong to a freed object once a
    // callback destroyed the association.
    if (!alive || guard.destroyed)
      return false;
  }
  draining_ = false;
  return true;
}

// With the defaults (262144 received, bound 2097152) it is full once unconsumed_bytes_ exceeds
// 1834880, since 1834881 + 262144 + 128 > 2097152. A limit above the bound leaves at most one
// unconsumed message at a time.
bool SctpAssociation::ReceiveFull() const {
  // The largest message (and its cost) must still fit; the first one always
  // goes, so that a limit above the bound cannot stall the association.
  return unconsumed_bytes_ > 0 && unconsumed_bytes_ + max_received_message_size_ +
                                          kReceivedMessageCost >
                                      kMaxUnconsumedBytes;
}

// Every notification starts with its 16-bit type; one too short to hold it is ignored.
bool SctpAssociation::HandleNotification(std::span<const uint8_t> notification) {
  uint16_t type = 0;
  if (!ReadStruct(notification, &type))
    return true;
  switch (type) {
    case SCTP_ASSOC_CHANGE:
      return HandleAssociationChange(notification);
    case SCTP_STREAM_RESET_EVENT:
      return HandleStreamReset(notification);
    case SCTP_SHUTDOWN_EVENT:
      return ReportAssociationClosed("the peer shut the association down");
    case SCTP_PARTIAL_DELIVERY_EVENT:
      // The rest of a message in delivery was abandoned: what came of it
      // must not be glued to the next message.
      partial_ = PartialMessage{};
      return true;
    case SCTP_SEND_FAILED_EVENT:
      RTC_LOG(LS_VERBOSE) << "SCTP message abandoned";
      return true;
    default:  // SCTP_SENDER_DRY_EVENT: the flush after the drain sends
      return true;
  }
}

// Reads only up to sac_info, the variable trailing part. COMM_UP and RESTART clear
// closed_reported_ so that a later loss is reported again, and they cap the streams we use, e.g.
// 65535 offered by the stack gives 1024.
bool SctpAssociation::HandleAssociationChange(std::span<const uint8_t> notification) {
  sctp_assoc_change change{};
  if (!ReadStruct(notification, &change, offsetof(sctp_assoc_change, sac_info)))
    return true;
  switch (change.sac_state) {
    case SCTP_COMM_UP:
    case SCTP_RESTART:
      ready_ = true;
      closed_reported_ = false;
      outgoing_streams_ = std::min<uint16_t>(kMaxStreams, change.sac_outbound_streams);
      // Sends what was queued while the association was not ready before the owner is told it is
      // ready.
      FlushOutgoing();
      if (callbacks_.on_ready) {
        DestructionGuard guard(this);
        callbacks_.on_ready();
        return !guard.destroyed;
      }
      return true;
    case SCTP_COMM_LOST:
      return ReportAssociationClosed("the association was lost");
    case SCTP_SHUTDOWN_COMP:
      return ReportAssociationClosed("the association was shut down");
    case SCTP_CANT_STR_ASSOC:
      return ReportAssociationClosed("the association could not be started");
    default:
      return true;
  }
}

// The 16-bit stream ids follow the fixed header; strreset_length is capped at the notification's
// size so the loop never reads past it. A failed incoming reset changes nothing. An outgoing one
// ends our direction even when refused.
bool SctpAssociation::HandleStreamReset(std::span<const uint8_t> notification) {
  constexpr size_t kHeaderSize = offsetof(sctp_stream_reset_event, strreset_stream_list);
  sctp_stream_reset_event event{};
  if (!ReadStruct(notification, &event, kHeaderSize))
    return true;
  const size_t length = std::min<size_t>(event.strreset_length, notification.size());
  std::vector<uint16_t> streams;
  for (size_t offset = kHeaderSize; offset + sizeof(uint16_t) <= length; offset += sizeof(uint16_t)) {
    uint16_t stream_id = 0;
    std::memcpy(&stream_id, notification.data() + offset, sizeof(stream_id));
    streams.push_back(stream_id);
  }
  // An empty list means every stream. The ids are collected first because the handlers below may
  // erase channels while they run callbacks.
  if (streams.empty()) {  // every stream
    for (const auto& [stream_id, channel] : channels_)
      streams.push_back(stream_id);
  }
  const bool failed = (event.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED));
  for (const uint16_t stream_id : streams) {
    bool alive = true;
    if (event.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) {
      if (!failed)
        alive = HandleIncomingReset(stream_id);
    } else if (event.strreset_flags & SCTP_STREAM_RESET_OUTGOING_SSN) {
      // A refused reset still ends the channel on our side.
      if (failed)
        RTC_LOG(LS_WARNING) << "SCTP stream " << stream_id << " reset refused by the peer";
      alive = HandleOutgoingResetDone(stream_id);
    }
    if (!alive)
      return false;
  }
  return true;
}

// The peer reset its direction. If we had not begun closing ours, what waits for the stream is
// dropped and our outgoing reset is scheduled, so the stream id can be freed.
bool SctpAssociation::HandleIncomingReset(uint16_t stream_id) {
  const auto it = channels_.find(stream_id);
  if (it == channels_.end())
    return true;
  Channel& channel = it->second;
  channel.incoming_reset = true;
  if (!channel.outgoing_reset_requested) {
    // The peer closed the channel: close our direction too.
    channel.outgoing_reset_requested = true;
    DropQueued(stream_id);
    pending_resets_.insert(stream_id);
  }
  return ReportChannelClosed(stream_id);
}

bool SctpAssociation::HandleOutgoingResetDone(uint16_t stream_id) {
  const auto it = channels_.find(stream_id);
  if (it == channels_.end())
    return true;
  // The channel stays until the peer resets its direction as well.
  it->second.outgoing_reset_done = true;
  return ReportChannelClosed(stream_id);
}

// Both directions' resets come here; close_reported keeps on_channel_closed to once per channel.
// `report` is taken before ForgetChannelIfDone because the erase invalidates the iterator.
bool SctpAssociation::ReportChannelClosed(uint16_t stream_id) {
  const auto it = channels_.find(stream_id);
  if (it == channels_.end())
    return true;
  const bool report = !it->second.close_reported;
  it->second.close_reported = true;
  ForgetChannelIfDone(stream_id);
  if (!report || !callbacks_.on_channel_closed)
    return true;
  DestructionGuard guard(this);
  callbacks_.on_channel_closed(stream_id);
  return !guard.destroyed;
}

void SctpAssociation::ForgetChannelIfDone(uint16_t stream_id) {
  // The stream id is free again once both directions are reset.
  const auto it = channels_.find(stream_id);
  // E.g. a refused channel (outgoing reset already requested) stays until the peer's reset and
  // ours are both done.
  if (it != channels_.end() && it->second.incoming_reset && it->second.outgoing_reset_done)
    channels_.erase(it);
}

// The queues are dropped on every close event, but on_closed runs once per loss until COMM_UP or
// RESTART clears closed_reported_. Channels stay in channels_ with their counts zeroed.
bool SctpAssociation::ReportAssociationClosed(const std::string& reason) {
  // Nothing waiting can go any more.
  ready_ = false;
  outgoing_.clear();
  outgoing_bytes_ = 0;
  pending_resets_.clear();
  for (auto& [stream_id, channel] : channels_) {
    channel.buffered = 0;
    channel.queued = 0;
  }
  if (closed_reported_)
    return true;
  closed_reported_ = true;
  if (!callbacks_.on_closed)
    return true;
  DestructionGuard guard(this);
  callbacks_.on_closed(reason);
  return !guard.destroyed;
}

bool SctpAssociation::HandleData(uint16_t stream_id, uint32_t ppid, bool complete,
                                 std::span<const uint8_t> data) {
  // An unfragmented message bypasses partial_ entirely.
  if (!partial_.active && complete) {
    if (data.size() <= max_received_message_size_)
      return DispatchMessage(stream_id, ppid, data);
    RTC_LOG(LS_WARNING) << "SCTP message on stream " << stream_id << " beyond "
                        << max_received_message_size_ << " bytes dropped";
    return true;
  }
  // Only one message is reassembled at a time; a piece on another stream discards the unfinished
  // one.
  if (partial_.active && partial_.stream_id != stream_id) {
    RTC_LOG(LS_WARNING) << "SCTP partial message on stream " << partial_.stream_id
                        << " interrupted; dropped";
    partial_ = PartialMessage{};
  }
  if (!partial_.active) {
    partial_.active = true;
    partial_.stream_id = stream_id;
    partial_.ppid = ppid;
  }
  // Past the limit the data is discarded, but partial_ stays active until the last piece, so the
  // rest is not taken as a new message. With a limit of 262144, pieces of 200000 and 100000 bytes
  // give 300000 and the message is dropped.
  if (!partial_.oversized) {
    if (partial_.data.size() + data.size() > max_received_message_size_) {
      partial_.oversized = true;
      partial_.data = {};
    } else {
      partial_.data.insert(partial_.data.end(), data.begin(), data.end());
    }
  }
  if (!complete)
    return true;
  // partial_ is reset before dispatching; `message` is local, so the span passed on stays valid
  // even if a callback destroys the association.
  PartialMessage message = std::move(partial_);
  partial_ = PartialMessage{};
  if (message.oversized) {
    RTC_LOG(LS_WARNING) << "SCTP message on stream " << stream_id << " beyond "
                        << max_received_message_size_ << " bytes dropped";
    return true;
  }
  return DispatchMessage(message.stream_id, message.ppid, message.data);
}

// DCEP is handled whatever the channel's state. User data on an unknown or closed channel is
// dropped.
bool SctpAssociation::DispatchMessage(uint16_t stream_id, uint32_t ppid,
                                      std::span<const uint8_t> data) {
  if (ppid == kPpidDcep)
    return HandleDcep(stream_id, data);
  if (!IsUserDataPpid(ppid))
    return true;
  const auto it = channels_.find(stream_id);
  if (it == channels_.end() || it->second.close_reported)
    return true;
  DestructionGuard guard(this);
  // Data from the peer on our channel counts as its acknowledgement, so on_channel_open comes
  // before the first message.
  if (it->second.ours && !it->second.acknowledged) {
    it->second.acknowledged = true;
    if (callbacks_.on_channel_open) {
      callbacks_.on_channel_open(stream_id);
      if (guard.destroyed)
        return false;
    }
  }
  if (callbacks_.on_message) {
    const std::span<const uint8_t> message = IsEmptyPpid(ppid) ? std::span<const uint8_t>() : data;
    // Counted before the callback, which may consume it at once; a 1000-byte message adds 1128. An
    // empty-PPID message is passed as an empty span and adds 128.
    unconsumed_bytes_ += message.size() + kReceivedMessageCost;
    callbacks_.on_message(stream_id, IsBinaryPpid(ppid), message);
  }
  return !guard.destroyed;
}

// An ACK counts only on our channel not yet acknowledged; repeats are ignored. An OPEN that does
// not parse, or that names a stream in use, is ignored.
bool SctpAssociation::HandleDcep(uint16_t stream_id, std::span<const uint8_t> message) {
  const auto it = channels_.find(stream_id);
  if (IsDataChannelAck(message)) {
    if (it == channels_.end() || !it->second.ours || it->second.acknowledged)
      return true;
    it->second.acknowledged = true;
    if (!callbacks_.on_channel_open)
      return true;
    DestructionGuard guard(this);
    callbacks_.on_channel_open(stream_id);
    return !guard.destroyed;
  }
  std::optional<DataChannelOpen> open = ParseDataChannelOpen(message);
  if (!open)
    return true;
  if (it != channels_.end()) {
    RTC_LOG(LS_WARNING) << "DATA_CHANNEL_OPEN on stream " << stream_id << " in use; ignored";
    return true;
  }
  if (!AcceptsChannel(*open)) {
    RefuseChannel(stream_id);
    return true;
  }
  Channel channel;
  channel.parameters = open->parameters;
  // Channels opened by the peer need no acknowledgement from it.
  channel.acknowledged = true;
  channels_.emplace(stream_id, std::move(channel));
  OutgoingMessage ack;
  ack.stream_id = stream_id;
  ack.ppid = kPpidDcep;
  ack.payload = WriteDataChannelAck();
  // The ACK is queued before on_remote_channel, so it is ahead of anything the owner sends on the
  // channel.
  Enqueue(std::move(ack));
  if (!callbacks_.on_remote_channel)
    return true;
  DestructionGuard guard(this);
  callbacks_.on_remote_channel(stream_id, open->label, open->parameters);
  return !guard.destroyed;
}

bool SctpAssociation::AcceptsChannel(const DataChannelOpen& open) const {
  return LiveChannelCount() < kMaxChannels &&
         WithinChannelNameBounds(open.label, open.parameters.protocol);
}

// The refused stream gets a channel entry, which keeps its id taken until both directions are
// reset; a new OPEN on it in the meantime is ignored as in use. The refusal count covers the
// association's whole life.
void SctpAssociation::RefuseChannel(uint16_t stream_id) {
  // DCEP has no refusal: resetting the stream closes the peer's channel, and
  // the id is free again once the peer reset its direction too.
  ++refused_channels_;
  if (refused_channels_ == 1) {
    RTC_LOG(LS_WARNING) << "DATA_CHANNEL_OPEN on stream " << stream_id
                        << " refused: more than " << kMaxChannels
                        << " channels, or a label or protocol beyond " << kMaxChannelLabelSize
                        << " bytes (further refusals are logged at verbose level)";
  } else {
    RTC_LOG(LS_VERBOSE) << "DATA_CHANNEL_OPEN on stream " << stream_id << " refused ("
                        << refused_channels_ << " so far)";
  }
  // Never announced, so never reported closed.
  Channel channel;
  channel.close_reported = true;
  channel.outgoing_reset_requested = true;
  channels_.emplace(stream_id, std::move(channel));
  pending_resets_.insert(stream_id);
}

}  // namespace webrtc::internal
