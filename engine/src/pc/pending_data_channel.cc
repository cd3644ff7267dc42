/*
 * Stands in for a data channel until the connection supplies the real one. Before Bind, the
 * getters answer from the label and DataChannelInit given at construction, and state() reports
 * connecting, or closed after CloseUnbound. After Bind, every call forwards to the bound channel.
 * channel_ and closed_ sit under mutex_, so getters on any thread see one consistent pair.
 * observer_ is used on the signaling thread, which RegisterObserver, UnregisterObserver and Close
 * reach through BlockingCall. BindPendingChannels drains a list, binding each entry to what its
 * open callback returns.
 */
#include "pc/pending_data_channel.h"

namespace webrtc::internal {

PendingDataChannel::PendingDataChannel(std::string label,
                                       DataChannelInit init,
                                       rtc::Thread* signaling_thread)
    : label_(std::move(label)),
      init_(std::move(init)),
      signaling_thread_(signaling_thread) {}

PendingDataChannel::~PendingDataChannel() = default;

rtc::scoped_refptr<DataChannelInterface> PendingDataChannel::bound() const {
  // Returns a reference copy, so callers use the channel outside the lock and keep it alive while
  // they do.
  MutexLock lock(&mutex_);
  return channel_;
}

void PendingDataChannel::Bind(rtc::scoped_refptr<DataChannelInterface> channel) {
  // A null channel means the path made none, so this one closes instead.
  if (!channel) {
    CloseUnbound();
    return;
  }
  {
    MutexLock lock(&mutex_);
    // The first Bind wins. A later Bind, or a Bind after an unbound close, is ignored, so channel_
    // and closed_ are never both set.
    if (channel_ || closed_)
      return;
    channel_ = channel;
  }
  // With no observer yet, a later RegisterObserver reaches the bound channel through bound().
  if (!observer_)
    return;
  // This registers before checking state, so a change from here on goes to the observer directly.
  // For example, an already-open channel gets one OnStateChange here, and state() now forwards and
  // reads open.
  channel->RegisterObserver(observer_);
  // The observer has seen "connecting" only.
  if (channel->state() != kConnecting)
    observer_->OnStateChange();
}

void PendingDataChannel::Detach() {
  // A bound channel closes through its own lifecycle; only an unbound one is closed here.
  if (!bound())
    CloseUnbound();
}

void PendingDataChannel::CloseUnbound() {
  {
    MutexLock lock(&mutex_);
    // Once bound, closing belongs to the bound channel. A repeated close is a no-op, so the
    // observer sees closed only once.
    if (channel_ || closed_)
      return;
    closed_ = true;
  }
  if (observer_)
    observer_->OnStateChange();
  // No further state change can come, so the observer is dropped.
  observer_ = nullptr;
}

void PendingDataChannel::RegisterObserver(DataChannelObserver* observer) {
  // BlockingCall waits for the lambda, so capturing by reference is enough, and observer_ is only
  // written on the signaling thread.
  signaling_thread_->BlockingCall([&] {
    observer_ = observer;
    // If no channel is bound yet, Bind hands the observer over later.
    if (rtc::scoped_refptr<DataChannelInterface> channel = bound())
      channel->RegisterObserver(observer);
  });
}

void PendingDataChannel::UnregisterObserver() {
  signaling_thread_->BlockingCall([&] {
    observer_ = nullptr;
    if (rtc::scoped_refptr<DataChannelInterface> channel = bound())
      channel->UnregisterObserver();
  });
}

bool PendingDataChannel::reliable() const {
  auto channel = bound();
  // Unbound, the channel counts as reliable only when neither limit is set. maxRetransmits = 0 is
  // still set, so that makes it unreliable.
  return channel ? channel->reliable()
                 : !init_.maxRetransmits && !init_.maxRetransmitTime;
}

bool PendingDataChannel::ordered() const {
  auto channel = bound();
  return channel ? channel->ordered() : init_.ordered;
}

std::optional<int> PendingDataChannel::maxPacketLifeTime() const {
  auto channel = bound();
  return channel ? channel->maxPacketLifeTime() : init_.maxRetransmitTime;
}

std::optional<int> PendingDataChannel::maxRetransmitsOpt() const {
  auto channel = bound();
  return channel ? channel->maxRetransmitsOpt() : init_.maxRetransmits;
}

std::string PendingDataChannel::protocol() const {
  auto channel = bound();
  return channel ? channel->protocol() : init_.protocol;
}

bool PendingDataChannel::negotiated() const {
  auto channel = bound();
  return channel ? channel->negotiated() : init_.negotiated;
}

int PendingDataChannel::id() const {
  auto channel = bound();
  return channel ? channel->id() : init_.id;
}

DataChannelInterface::DataState PendingDataChannel::state() const {
  // This reads channel_ directly under one lock rather than through bound(), so channel_ and
  // closed_ are seen together.
  MutexLock lock(&mutex_);
  if (channel_)
    return channel_->state();
  return closed_ ? kClosed : kConnecting;
}

uint32_t PendingDataChannel::messages_sent() const {
  auto channel = bound();
  // Nothing can be sent or received before binding, so the counters start at zero.
  return channel ? channel->messages_sent() : 0;
}

uint64_t PendingDataChannel::bytes_sent() const {
  auto channel = bound();
  return channel ? channel->bytes_sent() : 0;
}

uint32_t PendingDataChannel::messages_received() const {
  auto channel = bound();
  return channel ? channel->messages_received() : 0;
}

uint64_t PendingDataChannel::bytes_received() const {
  auto channel = bound();
  return channel ? channel->bytes_received() : 0;
}

uint64_t PendingDataChannel::buffered_amount() const {
  auto channel = bound();
  return channel ? channel->buffered_amount() : 0;
}

void PendingDataChannel::Close() {
  // Runs on the signaling thread because CloseUnbound touches observer_.
  signaling_thread_->BlockingCall([this] {
    if (rtc::scoped_refptr<DataChannelInterface> channel = bound())
      channel->Close();
    else
      CloseUnbound();
  });
}

bool PendingDataChannel::Send(const DataBuffer& buffer) {
  auto channel = bound();
  // An unbound channel refuses sends; nothing is queued.
  return channel && channel->Send(buffer);
}

void BindPendingChannels(
    std::vector<rtc::scoped_refptr<PendingDataChannel>>& pending,
    const std::function<rtc::scoped_refptr<DataChannelInterface>(
        const std::string& label,
        const DataChannelInit& init)>& open) {
  // A moved-from vector's contents are unspecified, so clear() guarantees pending ends empty
  // before any open call runs.
  std::vector<rtc::scoped_refptr<PendingDataChannel>> channels =
      std::move(pending);
  pending.clear();
  // A null result from open is passed to Bind too, which closes that channel.
  for (const auto& channel : channels)
    channel->Bind(open(channel->label(), channel->init()));
}

}  // namespace webrtc::internal
