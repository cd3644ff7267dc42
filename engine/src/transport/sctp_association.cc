/*
 * Runs one usrsctp association over AF_CONN with no stack threads. The loop thread feeds packets
 * through HandlePacket and time through HandleTimers, and the stack passes each outgoing packet to
 * OnSctpOutput, which finds its association by the registered address and calls callbacks_.send.
 * The stack is shared by the whole process: a registry of live associations and one sequence
 * checker keep every association on one thread until the last one is destroyed. Upcalls only set
 * readable_; the real work follows each stack call in AfterStackCall. Channels map to stream ids,
 * messages the stack cannot take yet wait in outgoing_, and a closed channel's stream is reset
 * once its queue has drained.
 */
#include "transport/sctp_association.h"

#include <arpa/inet.h>
#include <usrsctp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <unordered_set>
#include <utility>

#include "api/sequence_checker.h"
#include "rtc_base/logging.h"
#include "transport/data_channel_protocol.h"

namespace webrtc::internal {
namespace {

// The SCTP packet fits a DTLS record in a UDP datagram on a 1280-byte IPv6
// path, whatever the cipher suite.
constexpr uint32_t kSctpMtu = 1180;
// The buffer floor, used when twice the largest message is smaller than this.
constexpr int kMinSocketBuffer = 1024 * 1024;
// What may wait for room in the stack's send buffer, beyond one message.
constexpr size_t kMaxQueuedBytes = 4 * 1024 * 1024;

// Every association of the process, by the address the stack knows it by.
std::unordered_set<SctpAssociation*>& LiveAssociations() {
  // Holds raw pointers. Each association inserts itself when constructed and erases itself when
  // destroyed, so membership tells whether a pointer handed back by the stack is still live.
  static std::unordered_set<SctpAssociation*> associations;
  return associations;
}

// Set by the first Create; the stack is not torn down here, so later Creates skip the init.
bool stack_started = false;

// The stack is one for the process: every association runs on one thread,
// whichever runs the first of them.
webrtc::SequenceChecker& StackThread() {
  // Detached, it binds to the first thread that checks it; the destructor detaches it again when
  // the registry empties.
  static webrtc::SequenceChecker checker(webrtc::SequenceChecker::kDetached);
  return checker;
}

template <typename T>
bool SetOption(struct socket* socket, int level, int name, const T& value) {
  return usrsctp_setsockopt(socket, level, name, &value, sizeof(value)) == 0;
}

// sconn_addr carries the association's pointer, which the stack hands back as the address argument
// of OnSctpOutput.
sockaddr_conn ConnAddress(void* association, uint16_t port) {
  sockaddr_conn address{};
  address.sconn_family = AF_CONN;
  address.sconn_port = htons(port);
  address.sconn_addr = association;
  return address;
}

}  // namespace

// Guards form a chain through outer, with the innermost in guard_, so nested AfterStackCalls each
// push one.
SctpAssociation::DestructionGuard::DestructionGuard(SctpAssociation* guarded)
    : association(guarded), outer(guarded->guard_) {
  guarded->guard_ = this;
}

// Once the association is destroyed its pointer must not be touched; otherwise the enclosing guard
// is restored.
SctpAssociation::DestructionGuard::~DestructionGuard() {
  if (!destroyed)
    association->guard_ = outer;
}

std::unique_ptr<SctpAssociation> SctpAssociation::Create(bool dtls_client,
                                                         uint16_t local_port,
                                                         uint16_t remote_port,
                                                         size_t max_message_size,
                                                         Callbacks callbacks,
                                                         std::string* error) {
  RTC_DCHECK_RUN_ON(&StackThread());
  if (!stack_started) {
    // No threads: the loop thread drives the timers and feeds the packets.
    usrsctp_init_nothreads(0, &SctpAssociation::OnSctpOutput, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    usrsctp_sysctl_set_sctp_pr_enable(1);
    usrsctp_sysctl_set_sctp_reconfig_enable(1);
    stack_started = true;
  }
  std::unique_ptr<SctpAssociation> association(new SctpAssociation(
      dtls_client, local_port, remote_port, max_message_size, std::move(callbacks)));
  // A failed OpenSocket destroys the half-made association, which deregisters it and closes any
  // socket already made.
  if (!association->OpenSocket(error))
    return nullptr;
  return association;
}

// The send limit is capped at kLargestSentMessage. outgoing_streams_ starts at kMaxStreams, the
// bound FreeStreamId searches below.
SctpAssociation::SctpAssociation(bool dtls_client,
                                 uint16_t local_port,
                                 uint16_t remote_port,
                                 size_t max_message_size,
                                 Callbacks callbacks)
    : dtls_client_(dtls_client),
      local_port_(local_port),
      remote_port_(remote_port),
      max_sent_message_size_(std::min(max_message_size, kLargestSentMessage)),
      callbacks_(std::move(callbacks)),
      outgoing_streams_(kMaxStreams) {
  // Registered before any stack call, so OnSctpOutput accepts this association's packets from the
  // start.
  LiveAssociations().insert(this);
  usrsctp_register_address(this);
}

SctpAssociation::~SctpAssociation() {
  RTC_DCHECK_RUN_ON(&StackThread());
  // Each guard still on the call stack is told the association is gone, so its destructor leaves
  // guard_ alone.
  for (DestructionGuard* guard = guard_; guard; guard = guard->outer)
    guard->destroyed = true;
  // Gone from the registry first: the stack's last words (an ABORT) are not
  // sent through callbacks of an owner that is being destroyed.
  LiveAssociations().erase(this);
  if (socket_) {
    // The upcall is removed before the close, so the close cannot call back into an object being
    // destroyed.
    usrsctp_set_upcall(socket_, nullptr, nullptr);
    usrsctp_close(socket_);
  }
  usrsctp_deregister_address(this);
  // With the last association gone, another thread may take over.
  if (LiveAssociations().empty())
    StackThread().Detach();
}

bool SctpAssociation::OpenSocket(std::string* error) {
  // Reports the failing step with the errno of its call; a socket already made stays in socket_
  // for the destructor to close.
  auto fail = [&](const char* what) {
    if (error)
      *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (!socket_)
    return fail("creating the SCTP socket");
  // Non-blocking, so a full send buffer yields EWOULDBLOCK, which SendNow turns into kBlocked and
  // which leaves messages queued.
  if (usrsctp_set_non_blocking(socket_, 1) != 0)
    return fail("making the SCTP socket non-blocking");
  // The upcall runs inside the stack and only flags readable_; reading waits for AfterStackCall.
  usrsctp_set_upcall(socket_, &SctpAssociation::OnSctpUpcall, this);

  // Closing aborts: nothing lingers once the connection is gone.
  const linger abort_on_close{1, 0};
  // The buffer is twice the larger of the two message limits, at least 1 MiB. Example: limits of
  // 256 KiB give 1 MiB; a 1 MiB limit gives 2 MiB.
  const int on = 1;
  // Room for two of the largest messages either way.
  const int buffer_size = static_cast<int>(std::max<size_t>(
      kMinSocketBuffer,
      2 * std::max(max_sent_message_size_, kDefaultMaxReceivedMessageSize)));
  // Lets the socket send the outgoing stream resets that CloseChannel relies on.
  sctp_assoc_value stream_reset{};
  stream_reset.assoc_id = SCTP_ALL_ASSOC;
  stream_reset.assoc_value = SCTP_ENABLE_RESET_STREAM_REQ;
  sctp_initmsg init{};
  init.sinit_num_ostreams = kMaxStreams;
  init.sinit_max_instreams = kMaxStreams;
  // The chain stops at the first option that fails, so errno belongs to that one.
  if (!SetOption(socket_, SOL_SOCKET, SO_LINGER, abort_on_close) ||
      !SetOption(socket_, SOL_SOCKET, SO_SNDBUF, buffer_size) ||
      !SetOption(socket_, SOL_SOCKET, SO_RCVBUF, buffer_size) ||
      !SetOption(socket_, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, stream_reset) ||
      !SetOption(socket_, IPPROTO_SCTP, SCTP_NODELAY, on) ||
      !SetOption(socket_, IPPROTO_SCTP, SCTP_RECVRCVINFO, on) ||
      !SetOption(socket_, IPPROTO_SCTP, SCTP_INITMSG, init)) {
    return fail("setting the SCTP socket options");
  }
  // Notifications of these types come back through the socket among the messages.
  for (const uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT, SCTP_SEND_FAILED_EVENT,
                              SCTP_SENDER_DRY_EVENT, SCTP_SHUTDOWN_EVENT,
                              SCTP_PARTIAL_DELIVERY_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_type = type;
    event.se_on = 1;
    if (!SetOption(socket_, IPPROTO_SCTP, SCTP_EVENT, event))
      return fail("subscribing to SCTP events");
  }
  sockaddr_conn local = ConnAddress(this, local_port_);
  if (usrsctp_bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0)
    return fail("binding the SCTP socket");
  return true;
}

void SctpAssociation::Start() {
  RTC_DCHECK_RUN_ON(&StackThread());
  // Start runs at most once, whether called directly or from HandlePacket, and does nothing once
  // the socket is gone.
  if (started_ || !socket_)
    return;
  started_ = true;
  // Both ends connect; SCTP resolves the crossing INITs.
  sockaddr_conn remote = ConnAddress(this, remote_port_);
  // EINPROGRESS is the normal result of a non-blocking connect. After any other error started_
  // stays true, so the connect is not tried again.
  if (usrsctp_connect(socket_, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0 &&
      errno != EINPROGRESS) {
    RTC_LOG(LS_WARNING) << "SCTP connect failed: " << std::strerror(errno);
    return;
  }
  SetPathMtu();
}

void SctpAssociation::SetPathMtu() {
  sctp_paddrparams params{};
  const sockaddr_conn remote = ConnAddress(this, remote_port_);
  std::memcpy(&params.spp_address, &remote, sizeof(remote));
  // Path MTU discovery is off and the MTU fixed at kSctpMtu, so no SCTP packet outgrows the DTLS
  // record budget.
  params.spp_flags = SPP_PMTUD_DISABLE;
  params.spp_pathmtu = kSctpMtu;
  if (!SetOption(socket_, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, params))
    RTC_LOG(LS_WARNING) << "SCTP path MTU not set: " << std::strerror(errno);
}

void SctpAssociation::HandlePacket(std::span<const uint8_t> packet) {
  RTC_DCHECK_RUN_ON(&StackThread());
  // Empty packets, and packets after Shutdown, are dropped.
  if (!socket_ || packet.empty())
    return;
  // The peer's DTLS finished first and its INIT is here before our Start:
  // answer it as a connecting end, not as a closed port.
  Start();
  // The stack may answer within this call through OnSctpOutput. readable_ is set anyway, so the
  // drain looks for delivered data even without an upcall.
  usrsctp_conninput(this, packet.data(), packet.size(), 0);
  readable_ = true;
  AfterStackCall();
}

void SctpAssociation::HandleTimers(int64_t elapsed_ms) {
  // One call drives the timers of every association. It does nothing before the first Create or
  // when no time has passed.
  if (!stack_started || elapsed_ms <= 0)
    return;
  RTC_DCHECK(LiveAssociations().empty() || StackThread().IsCurrent());
  usrsctp_handle_timers(static_cast<uint32_t>(std::min<int64_t>(elapsed_ms, UINT32_MAX)));
  // Timers may have ended an association, or freed room to send. (Usually
  // none has anything to do, and nothing is allocated.)
  std::vector<SctpAssociation*> busy;
  for (SctpAssociation* association : LiveAssociations()) {
    if (association->readable_ || !association->outgoing_.empty() ||
        !association->pending_resets_.empty()) {
      busy.push_back(association);
    }
  }
  for (SctpAssociation* association : busy) {
    // A callback of an earlier one may have destroyed it.
    if (LiveAssociations().contains(association))
      association->AfterStackCall();
  }
}

int SctpAssociation::OnSctpOutput(void* address, void* buffer, size_t length, uint8_t /*tos*/,
                                  uint8_t /*set_df*/) {
  // Only the pointer's value is used until it is known to be live.
  auto* association = static_cast<SctpAssociation*>(address);
  // A pointer no longer in the registry belongs to a destroyed association, and its packet is
  // dropped; 0 is returned either way.
  if (!LiveAssociations().contains(association))
    return 0;
  if (association->callbacks_.send)
    association->callbacks_.send({static_cast<const uint8_t*>(buffer), length});
  return 0;
}

void SctpAssociation::OnSctpUpcall(struct socket* /*socket*/, void* argument, int /*flags*/) {
  static_cast<SctpAssociation*>(argument)->readable_ = true;
}

// Order matters: received data is delivered first, then queued messages are sent, then the resets
// that wait for those queues to empty. A false from DrainSocket stops the rest.
bool SctpAssociation::AfterStackCall() {
  DestructionGuard guard(this);
  if (readable_ && !DrainSocket())
    return false;
  FlushOutgoing();
  ProcessPendingResets();
  return true;
}

std::optional<uint16_t> SctpAssociation::OpenChannel(const std::string& label,
                                                     const DataChannelParameters& parameters) {
  RTC_DCHECK_RUN_ON(&StackThread());
  // Refused after Shutdown, when kMaxChannels channels are not yet reported closed, or when the
  // label or protocol is out of bounds.
  if (!socket_ || LiveChannelCount() >= kMaxChannels ||
      !WithinChannelNameBounds(label, parameters.protocol)) {
    return std::nullopt;
  }
  const std::optional<uint16_t> stream_id = FreeStreamId();
  if (!stream_id)
    return std::nullopt;
  Channel channel;
  channel.parameters = parameters;
  channel.ours = true;
  // The channel exists before its OPEN is queued, so Enqueue counts the OPEN in its queue and a
  // close waits for the OPEN to leave.
  channels_.emplace(*stream_id, std::move(channel));
  OutgoingMessage open;
  open.stream_id = *stream_id;
  open.ppid = kPpidDcep;
  open.payload = WriteDataChannelOpen(label, parameters);
  if (!Enqueue(std::move(open))) {
    // With the queue full the channel is removed again, and its stream id is free.
    channels_.erase(*stream_id);
    return std::nullopt;
  }
  return stream_id;
}

std::optional<uint16_t> SctpAssociation::FreeStreamId() const {
  // The DTLS client takes even ids and the other end odd ones. Example: a client whose streams 0
  // and 2 are taken gets 4.
  for (uint32_t id = dtls_client_ ? 0 : 1; id < outgoing_streams_; id += 2) {
    if (!channels_.contains(static_cast<uint16_t>(id)))
      return static_cast<uint16_t>(id);
  }
  return std::nullopt;
}

bool SctpAssociation::Send(uint16_t stream_id, bool binary, std::span<const uint8_t> data) {
  RTC_DCHECK_RUN_ON(&StackThread());
  const auto it = channels_.find(stream_id);
  // Messages on unknown or closing channels, after Shutdown, or over the size limit are refused.
  if (it == channels_.end() || it->second.outgoing_reset_requested || !socket_ ||
      data.size() > max_sent_message_size_) {
    return false;
  }
  const Channel& channel = it->second;
  OutgoingMessage message;
  message.stream_id = stream_id;
  message.ppid = PpidFor(binary, data.empty());
  // Until the peer acknowledged our channel, messages stay behind the OPEN.
  message.unordered = !channel.parameters.ordered && channel.acknowledged;
  message.max_retransmits = channel.parameters.max_retransmits;
  message.max_packet_life_time_ms = channel.parameters.max_packet_life_time_ms;
  // An empty message goes out as one zero byte under the ppid for empty messages; user_size stays
  // 0, so buffered_amount does not count it.
  static constexpr uint8_t kEmptyPayload[1] = {0};
  const std::span<const uint8_t> payload = data.empty() ? std::span<const uint8_t>(kEmptyPayload) : data;
  // A direct send happens only when nothing waits, which keeps messages in order; kBlocked falls
  // through to queue a copy.
  if (ready_ && outgoing_.empty()) {
    switch (SendNow(message, payload)) {
      case SendResult::kSent:
        return true;
      case SendResult::kFailed:
        return false;
      case SendResult::kBlocked:
        break;
    }
  }
  message.payload.assign(payload.begin(), payload.end());
  message.user_size = data.size();
  return Enqueue(std::move(message));
}

bool SctpAssociation::Enqueue(OutgoingMessage message) {
  const size_t size = message.payload.size();
  // A message into an empty queue is always taken; after that the queue stops at kMaxQueuedBytes.
  // Example: 3.5 MiB queued plus 1 MiB is refused.
  if (!outgoing_.empty() && outgoing_bytes_ + size > kMaxQueuedBytes) {
    RTC_LOG(LS_WARNING) << "SCTP send queue full; message on stream " << message.stream_id
                        << " refused";
    return false;
  }
  const auto it = channels_.find(message.stream_id);
  if (it != channels_.end()) {
    it->second.buffered += message.user_size;
    ++it->second.queued;
  }
  outgoing_bytes_ += size;
  outgoing_.push_back(std::move(message));
  FlushOutgoing();
  return true;
}

SctpAssociation::SendResult SctpAssociation::SendNow(const OutgoingMessage& header,
                                                     std::span<const uint8_t> payload) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = header.stream_id;
  // The ppid goes to the stack in network byte order.
  spa.sendv_sndinfo.snd_ppid = htonl(header.ppid);
  spa.sendv_sndinfo.snd_flags = header.unordered ? SCTP_UNORDERED : 0;
  // With both limits set the retransmit count wins; with neither the message is reliable.
  if (header.max_retransmits) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_RTX;
    spa.sendv_prinfo.pr_value = *header.max_retransmits;
  } else if (header.max_packet_life_time_ms) {
    spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
    spa.sendv_prinfo.pr_policy = SCTP_PR_SCTP_TTL;
    spa.sendv_prinfo.pr_value = *header.max_packet_life_time_ms;
  }
  const ssize_t sent = usrsctp_sendv(socket_, payload.data(), payload.size(), nullptr, 0, &spa,
                                     sizeof(spa), SCTP_SENDV_SPA, 0);
  if (sent >= 0)
    return SendResult::kSent;
  if (errno == EWOULDBLOCK || errno == EAGAIN)
    return SendResult::kBlocked;
  RTC_LOG(LS_WARNING) << "SCTP send on stream " << header.stream_id
                      << " failed: " << std::strerror(errno);
  return SendResult::kFailed;
}

void SctpAssociation::FlushOutgoing() {
  // Stops at the first blocked message, so order holds. A failed message leaves the queue like a
  // sent one.
  while (ready_ && socket_ && !outgoing_.empty()) {
    const OutgoingMessage& message = outgoing_.front();
    if (SendNow(message, message.payload) == SendResult::kBlocked)
      return;
    const auto it = channels_.find(message.stream_id);
    if (it != channels_.end()) {
      // Undoes what Enqueue added for this message.
      it->second.buffered -= message.user_size;
      --it->second.queued;
    }
    outgoing_bytes_ -= message.payload.size();
    outgoing_.pop_front();
  }
}

void SctpAssociation::DropQueued(uint16_t stream_id) {
  // Every queued message of the stream goes, with its bytes, and the channel's counters return to
  // zero.
  std::erase_if(outgoing_, [&](const OutgoingMessage& message) {
    if (message.stream_id != stream_id)
      return false;
    outgoing_bytes_ -= message.payload.size();
    return true;
  });
  const auto it = channels_.find(stream_id);
  if (it != channels_.end()) {
    it->second.buffered = 0;
    it->second.queued = 0;
  }
}

void SctpAssociation::CloseChannel(uint16_t stream_id) {
  RTC_DCHECK_RUN_ON(&StackThread());
  const auto it = channels_.find(stream_id);
  if (it == channels_.end() || it->second.outgoing_reset_requested)
    return;
  it->second.outgoing_reset_requested = true;
  // Before the association is ready, no stream exists on the wire to reset.
  if (!ready_) {
    // No association, no stream to reset: the channel just ends.
    DropQueued(stream_id);
    channels_.erase(it);
    if (callbacks_.on_channel_closed)
      callbacks_.on_channel_closed(stream_id);
    return;
  }
  // The set keeps one entry per stream. The reset is requested now if the stream's queue is empty,
  // and otherwise from a later AfterStackCall.
  pending_resets_.insert(stream_id);
  ProcessPendingResets();
}

void SctpAssociation::ProcessPendingResets() {
  if (!ready_ || !socket_ || pending_resets_.empty())
    return;
  // A stream is reset once what we queued on it went to the stack.
  std::vector<uint16_t> streams;
  for (const uint16_t stream_id : pending_resets_) {
    const auto it = channels_.find(stream_id);
    // Example: a stream with 2 messages queued stays pending until FlushOutgoing sends both.
    if (it == channels_.end() || it->second.queued == 0)
      streams.push_back(stream_id);
  }
  if (streams.empty())
    return;
  // The request is the sctp_reset_streams header up to its stream list, followed by the ids.
  // Example: two streams add 4 bytes.
  constexpr size_t kHeaderSize = offsetof(sctp_reset_streams, srs_stream_list);
  std::vector<uint8_t> request(kHeaderSize + streams.size() * sizeof(uint16_t));
  sctp_reset_streams header{};
  header.srs_flags = SCTP_STREAM_RESET_OUTGOING;
  header.srs_number_streams = static_cast<uint16_t>(streams.size());
  std::memcpy(request.data(), &header, kHeaderSize);
  std::memcpy(request.data() + kHeaderSize, streams.data(), streams.size() * sizeof(uint16_t));
  const bool requested = usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS,
                                            request.data(),
                                            static_cast<socklen_t>(request.size())) == 0;
  // A busy stack leaves every stream pending for a later call.
  if (!requested && (errno == EALREADY || errno == EBUSY || errno == EAGAIN ||
                     errno == EINPROGRESS)) {
    return;  // another reset is under way: retried after its outcome
  }
  // Streams leave the pending set both on success and on a lasting refusal.
  for (const uint16_t stream_id : streams)
    pending_resets_.erase(stream_id);
  if (requested)
    return;
  // The stack refuses these streams for good: their channels end here.
  RTC_LOG(LS_WARNING) << "SCTP stream reset failed: " << std::strerror(errno);
  for (const uint16_t stream_id : streams) {
    // A false from HandleOutgoingResetDone ends the loop at once, leaving the later streams
    // unhandled.
    if (!HandleOutgoingResetDone(stream_id))
      return;
  }
}

void SctpAssociation::Shutdown() {
  RTC_DCHECK_RUN_ON(&StackThread());
  if (!socket_)
    return;
  // With ready_ false and socket_ null, FlushOutgoing, ProcessPendingResets and the public calls
  // return early from now on.
  ready_ = false;
  usrsctp_set_upcall(socket_, nullptr, nullptr);
  usrsctp_close(socket_);  // lingering off: an ABORT goes out
  socket_ = nullptr;
  outgoing_.clear();
  outgoing_bytes_ = 0;
  pending_resets_.clear();
}

size_t SctpAssociation::LiveChannelCount() const {
  // Channels already reported closed stay in channels_ but do not count toward kMaxChannels.
  return static_cast<size_t>(
      std::count_if(channels_.begin(), channels_.end(),
                    [](const auto& entry) { return !entry.second.close_reported; }));
}

void SctpAssociation::MessageConsumed(size_t size) {
  RTC_DCHECK_RUN_ON(&StackThread());
  // Each consumed message frees its size plus kReceivedMessageCost, clamped at zero. Reading
  // resumes at or below half of kMaxUnconsumedBytes.
  unconsumed_bytes_ -= std::min(unconsumed_bytes_, size + kReceivedMessageCost);
  if (!receive_paused_ || unconsumed_bytes_ > kMaxUnconsumedBytes / 2)
    return;
  // Reading what the stack holds opens its receive window again.
  receive_paused_ = false;
  // The drain picks up what the stack held back while receiving was paused.
  readable_ = true;
  AfterStackCall();
}

size_t SctpAssociation::buffered_amount(uint16_t stream_id) const {
  RTC_DCHECK_RUN_ON(&StackThread());
  const auto it = channels_.find(stream_id);
  // An unknown stream gives 0. The amount counts user bytes still in outgoing_, not bytes the
  // stack holds.
  return it == channels_.end() ? 0 : it->second.buffered;
}

}  // namespace webrtc::internal
