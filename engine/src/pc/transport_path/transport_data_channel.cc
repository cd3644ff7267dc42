/*
 * Implements a data channel carried on one stream of a transport connection that it holds only
 * weakly. Open asks the connection for a stream, and Accept wraps a stream the peer opened. The
 * connection's events then arrive through OnOpen, OnMessage and OnClosed, and Detach ends the
 * channel for good when the connection goes. Public calls that touch the observer or the
 * connection run as blocking calls on the signaling thread, while the state and counters are
 * atomics that the getters read directly. Every state change goes through SetState, which only
 * lets the state advance and tells the observer.
 */
#include "pc/transport_path/transport_data_channel.h"

#include <algorithm>
#include <limits>

#include "transport/transport_connection.h"

namespace webrtc::internal {
namespace {

// An absent or negative value becomes unset and anything larger is capped at 65535: 70000 gives
// 65535, and -1 gives unset, which makes reliable() true if the lifetime is unset too.
std::optional<uint16_t> ClampToUint16(const std::optional<int>& value) {
  if (!value || *value < 0)
    return std::nullopt;
  return static_cast<uint16_t>(
      std::min(*value, int{std::numeric_limits<uint16_t>::max()}));
}

}  // namespace

DataChannelParameters ParametersOf(const DataChannelInit& init) {
  DataChannelParameters parameters;
  parameters.ordered = init.ordered;
  parameters.max_retransmits = ClampToUint16(init.maxRetransmits);
  parameters.max_packet_life_time_ms = ClampToUint16(init.maxRetransmitTime);
  parameters.protocol = init.protocol;
  return parameters;
}

rtc::scoped_refptr<TransportDataChannel> TransportDataChannel::Open(
    std::weak_ptr<TransportConnection> connection,
    const std::string& label,
    const DataChannelInit& init,
    rtc::Thread* signaling_thread) {
  const DataChannelParameters parameters = ParametersOf(init);
  std::optional<uint16_t> stream_id;
  // If the connection is already gone, or OpenDataChannel returns no id, stream_id stays empty.
  if (std::shared_ptr<TransportConnection> held = connection.lock())
    stream_id = held->OpenDataChannel(label, parameters);
  // Without a stream the channel can never open: it is closed from the start.
  return rtc::scoped_refptr<TransportDataChannel>(
      new rtc::RefCountedObject<TransportDataChannel>(
          std::move(connection), stream_id, label, parameters,
          signaling_thread, stream_id ? kConnecting : kClosed));
}

rtc::scoped_refptr<TransportDataChannel> TransportDataChannel::Accept(
    std::weak_ptr<TransportConnection> connection,
    uint16_t stream_id,
    const std::string& label,
    const DataChannelParameters& parameters,
    rtc::Thread* signaling_thread) {
  // The peer's stream already exists, so the connection is not called; the channel waits in
  // kConnecting for OnOpen.
  return rtc::scoped_refptr<TransportDataChannel>(
      new rtc::RefCountedObject<TransportDataChannel>(
          std::move(connection), stream_id, label, parameters,
          signaling_thread, kConnecting));
}

TransportDataChannel::TransportDataChannel(
    std::weak_ptr<TransportConnection> connection,
    std::optional<uint16_t> stream_id,
    std::string label,
    DataChannelParameters parameters,
    rtc::Thread* signaling_thread,
    DataState state)
    : connection_(std::move(connection)),
      stream_id_(stream_id),
      label_(std::move(label)),
      parameters_(std::move(parameters)),
      signaling_thread_(signaling_thread),
      state_(state) {}

TransportDataChannel::~TransportDataChannel() = default;

void TransportDataChannel::OnOpen() {
  if (!detached_)
    SetState(kOpen);
}

void TransportDataChannel::OnMessage(bool binary,
                                     const std::vector<uint8_t>& data) {
  // Messages before OnOpen or after closing are dropped uncounted; the counters grow even when no
  // observer is registered.
  if (detached_ || state_.load() != kOpen)
    return;
  messages_received_.fetch_add(1);
  bytes_received_.fetch_add(data.size());
  if (!observer_)
    return;
  const DataBuffer buffer(rtc::CopyOnWriteBuffer(data.data(), data.size()),
                          binary);
  observer_->OnMessage(buffer);
}

void TransportDataChannel::OnClosed() {
  if (!detached_)
    SetState(kClosed);
}

void TransportDataChannel::Detach() {
  if (detached_)
    return;
  // SetState runs before detached_ is set, so the observer still hears the move to kClosed; after
  // that every On* event and public call is ignored.
  SetState(kClosed);
  detached_ = true;
  observer_ = nullptr;
}

void TransportDataChannel::SetState(DataState state) {
  // States only move forward.
  if (state <= state_.load())
    return;
  state_.store(state);
  // Sticky: stays true after the channel later closes.
  has_opened_ = has_opened_ || state == kOpen;
  if (observer_)
    observer_->OnStateChange();
}

void TransportDataChannel::RegisterObserver(DataChannelObserver* observer) {
  // The assignment happens on the signaling thread, where the On* events read observer_, and the
  // call returns only once it is done.
  signaling_thread_->BlockingCall([&] { observer_ = observer; });
}

void TransportDataChannel::UnregisterObserver() {
  signaling_thread_->BlockingCall([&] { observer_ = nullptr; });
}

bool TransportDataChannel::reliable() const {
  return !parameters_.max_retransmits && !parameters_.max_packet_life_time_ms;
}

std::optional<int> TransportDataChannel::maxPacketLifeTime() const {
  if (!parameters_.max_packet_life_time_ms)
    return std::nullopt;
  return *parameters_.max_packet_life_time_ms;
}

std::optional<int> TransportDataChannel::maxRetransmitsOpt() const {
  if (!parameters_.max_retransmits)
    return std::nullopt;
  return *parameters_.max_retransmits;
}

void TransportDataChannel::Close() {
  signaling_thread_->BlockingCall([this] {
    // A second Close, or one after the peer closed, does nothing.
    if (detached_ || state_.load() >= kClosing)
      return;
    std::shared_ptr<TransportConnection> connection = connection_.lock();
    // With no live connection or no stream there is nobody to tell, so the channel closes at once;
    // otherwise it waits in kClosing until the connection's OnClosed.
    if (!connection || !stream_id_) {
      SetState(kClosed);
      return;
    }
    SetState(kClosing);
    connection->CloseDataChannel(*stream_id_);
  });
}

bool TransportDataChannel::Send(const DataBuffer& buffer) {
  return signaling_thread_->BlockingCall([this, &buffer] {
    // Only an open channel sends; the counters grow only for data handed to the connection.
    if (detached_ || state_.load() != kOpen || !stream_id_)
      return false;
    std::shared_ptr<TransportConnection> connection = connection_.lock();
    if (!connection)
      return false;
    connection->SendData(
        *stream_id_, buffer.binary,
        std::vector<uint8_t>(buffer.data.data(),
                             buffer.data.data() + buffer.data.size()));
    messages_sent_.fetch_add(1);
    bytes_sent_.fetch_add(buffer.size());
    return true;
  });
}

}  // namespace webrtc::internal
