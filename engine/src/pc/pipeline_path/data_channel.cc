/*
 * Wraps a webrtcbin data channel. GStreamer signals arrive on its threads, and ConnectSignals
 * routes them into PostState and PostMessage. These post tasks to the signaling thread, where
 * SetState and DeliverMessage update state_ and call the observer. An unannounced channel keeps
 * its highest state in held_state_ and queues messages in held_messages_ until Announce replays
 * them. Waiting messages are charged to waiting_bytes_ and the shared budget in AdmitMessage, and
 * released in DeliverMessage or Detach. The first overflow closes the channel.
 */
#include "pc/pipeline_path/data_channel.h"

#include <algorithm>

#include "rtc_base/logging.h"

namespace webrtc {

const char* DataChannelInterface::DataStateString(DataState state) {
  switch (state) {
    case kConnecting:
      return "connecting";
    case kOpen:
      return "open";
    case kClosing:
      return "closing";
    case kClosed:
      return "closed";
  }
  // Reached only for a value outside the enum.
  return "";
}

namespace internal {

DataChannelInterface::DataState DataStateFromGst(int gst_state) {
  switch (gst_state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN:
      return DataChannelInterface::kOpen;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING:
      return DataChannelInterface::kClosing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED:
      return DataChannelInterface::kClosed;
    default:
      // CONNECTING and any unknown value both map here.
      return DataChannelInterface::kConnecting;
  }
}

namespace {

std::string StringProperty(GstWebRTCDataChannel* channel, const char* name) {
  gchar* value = nullptr;
  g_object_get(channel, name, &value, nullptr);
  // g_object_get returns a string the caller must free. The std::string is built before `owned`
  // frees it.
  gst::GCharPtr owned(value);
  return value ? value : "";
}

size_t WaitingCost(const DataBuffer& buffer) {
  // A 10-byte message costs 138 bytes, and an empty one still costs 128.
  return buffer.size() + DataChannel::kWaitingMessageOverhead;
}

}  // namespace

bool WaitingMessageBudget::Take(size_t bytes) {
  // Adds first, then checks, then undoes on failure. With limit 1000 and 900 used, Take(200)
  // reaches 1100, fails, and restores 900. Meanwhile other callers may see the raised count and be
  // refused too.
  if (used_.fetch_add(bytes) + bytes <= limit_)
    return true;
  used_.fetch_sub(bytes);
  return false;
}

rtc::scoped_refptr<DataChannel> DataChannel::Create(
    gst::GRef<GstWebRTCDataChannel> channel,
    rtc::Thread* signaling_thread,
    bool announced,
    rtc::scoped_refptr<WaitingMessageBudget> budget,
    std::function<void(const DataChannel&)> on_closed) {
  rtc::scoped_refptr<DataChannel> data_channel(
      new rtc::RefCountedObject<DataChannel>(
          std::move(channel), signaling_thread, announced, std::move(budget),
          std::move(on_closed)));
  // Connected only after construction, because the handlers post tasks holding references to this
  // object.
  data_channel->ConnectSignals();
  // webrtcbin may have opened it before the handlers were connected: a
  // change it made then is read here (states only move forward).
  GstWebRTCDataChannelState state;
  g_object_get(data_channel->channel_.get(), "ready-state", &state, nullptr);
  // Reposting a state a handler already posted is harmless, since SetState ignores states that are
  // not later.
  data_channel->PostState(state);
  return data_channel;
}

DataChannel::DataChannel(gst::GRef<GstWebRTCDataChannel> channel,
                         rtc::Thread* signaling_thread,
                         bool announced,
                         rtc::scoped_refptr<WaitingMessageBudget> budget,
                         std::function<void(const DataChannel&)> on_closed)
    : channel_(std::move(channel)),
      signaling_thread_(signaling_thread),
      label_(StringProperty(channel_.get(), "label")),
      budget_(std::move(budget)),
      on_closed_(std::move(on_closed)),
      announced_(announced) {}

DataChannel::~DataChannel() = default;

void DataChannel::ConnectSignals() {
  auto connect = [this](const char* signal, GCallback callback) {
    // Each connection gets this object as handler data and stays in signals_ until Detach clears
    // it.
    signals_.push_back(
        gst::ConnectCounted(channel_.get(), signal, callback, this));
  };
  connect("notify::ready-state",
          G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer data) {
            GstWebRTCDataChannelState state;
            g_object_get(object, "ready-state", &state, nullptr);
            static_cast<DataChannel*>(data)->PostState(state);
          }));
  connect("on-message-string",
          G_CALLBACK(+[](GstWebRTCDataChannel*, gchar* text, gpointer data) {
            // Null text is delivered as an empty string.
            const std::string message = text ? text : "";
            static_cast<DataChannel*>(data)->PostMessage(DataBuffer(message));
          }));
  connect("on-message-data",
          G_CALLBACK(+[](GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
            gsize size = 0;
            // A null GBytes yields an empty binary buffer.
            const auto* bytes_data = bytes ? static_cast<const uint8_t*>(
                                                 g_bytes_get_data(bytes, &size))
                                           : nullptr;
            static_cast<DataChannel*>(data)->PostMessage(
                DataBuffer(rtc::CopyOnWriteBuffer(bytes_data, size), true));
          }));
}

void DataChannel::PostState(int gst_state) {
  const DataState state = DataStateFromGst(gst_state);
  // Called on a GStreamer thread; the task's reference keeps the channel alive until it runs.
  signaling_thread_->PostTask(
      [self = rtc::scoped_refptr<DataChannel>(this), state] {
        if (self->detached_)
          return;
        if (!self->announced_) {
          // Enum order is connecting, open, closing, closed. So open then closing holds closing,
          // whatever order the tasks ran in.
          self->held_state_ = std::max(self->held_state_, state);
          return;
        }
        self->SetState(state);
      });
}

void DataChannel::PostMessage(DataBuffer buffer) {
  // Checked before posting, so a dropped message never becomes a task.
  if (!AdmitMessage(WaitingCost(buffer)))
    return;
  signaling_thread_->PostTask([self = rtc::scoped_refptr<DataChannel>(this),
                               buffer = std::move(buffer)]() mutable {
    // A detached channel falls through to DeliverMessage, which releases the cost and drops the
    // message.
    if (!self->announced_ && !self->detached_) {
      self->held_messages_.push_back(std::move(buffer));
      return;
    }
    self->DeliverMessage(buffer);
  });
}

bool DataChannel::AdmitMessage(size_t cost) {
  // After the first overflow, later messages are dropped without touching either count.
  if (overflowed_.load(std::memory_order_relaxed))
    return false;
  const bool channel_room =
      waiting_bytes_.fetch_add(cost) + cost <= kMaxWaitingBytes;
  // The budget is tried only when the channel has room; a refused Take has already undone itself.
  if (channel_room && budget_->Take(cost))
    return true;
  waiting_bytes_.fetch_sub(cost);
  // exchange lets only the first overflowing caller log and post the close.
  if (!overflowed_.exchange(true)) {
    RTC_LOG(LS_WARNING) << "Data channel \"" << label_ << "\": more than "
                        << kMaxWaitingBytes << " bytes of received messages "
                        << (channel_room ? "of its connection's channels " : "")
                        << "wait for the signaling thread; dropping the rest "
                           "and closing";
    signaling_thread_->PostTask(
        [self = rtc::scoped_refptr<DataChannel>(this)] {
          // The resulting state changes come back through notify::ready-state.
          self->CloseOnSignalingThread();
        });
  }
  return false;
}

void DataChannel::ReleaseWaiting(size_t cost) {
  waiting_bytes_.fetch_sub(cost);
  budget_->Give(cost);
}

void DataChannel::DeliverMessage(const DataBuffer& buffer) {
  // Release comes before the detached check, so every admitted message's cost is returned exactly
  // once.
  ReleaseWaiting(WaitingCost(buffer));
  if (detached_)
    return;
  messages_received_.fetch_add(1);
  bytes_received_.fetch_add(buffer.size());
  if (observer_)
    observer_->OnMessage(buffer);
}

void DataChannel::SetState(DataState state) {
  // States only move forward.
  if (state <= state_.load())
    return;
  state_.store(state);
  // opened_ stays true after the channel leaves open, which is what has_opened reports.
  if (state == kOpen)
    opened_.store(true);
  if (observer_)
    observer_->OnStateChange();
  if (state == kClosed && on_closed_) {
    // Runs once; it may release the caller's last reference but for the task
    // this runs in.
    std::function<void(const DataChannel&)> on_closed = std::move(on_closed_);
    on_closed_ = nullptr;
    on_closed(*this);
  }
}

void DataChannel::Announce() {
  announced_ = true;
  GstWebRTCDataChannelState state;
  // The live state may have moved past what the held tasks recorded.
  g_object_get(channel_.get(), "ready-state", &state, nullptr);
  // Held closing with webrtcbin reporting closed gives closed.
  SetState(std::max(held_state_, DataStateFromGst(state)));
  std::vector<DataBuffer> messages = std::move(held_messages_);
  held_messages_.clear();
  // announced_ is already true, so these go straight to the observer, in arrival order.
  for (const DataBuffer& buffer : messages)
    DeliverMessage(buffer);
}

void DataChannel::Detach() {
  if (detached_)
    return;
  // Cleared first, so Detach's own SetState(kClosed) does not run it.
  on_closed_ = nullptr;
  // The observer is still set here, so it sees closed before being dropped.
  SetState(kClosed);
  detached_ = true;
  observer_ = nullptr;
  signals_.clear();  // drops the references the handlers held
  // Held messages will never be delivered, so their cost is returned here. Messages still in tasks
  // release theirs in DeliverMessage.
  for (const DataBuffer& buffer : held_messages_)
    ReleaseWaiting(WaitingCost(buffer));
  held_messages_.clear();
}

void DataChannel::Refuse() {
  if (detached_)
    return;
  // Closes the webrtcbin side so the peer sees the channel end, then goes silent.
  gst_webrtc_data_channel_close(channel_.get());
  Detach();
}

void DataChannel::RegisterObserver(DataChannelObserver* observer) {
  signaling_thread_->BlockingCall([&] { observer_ = observer; });
}

void DataChannel::UnregisterObserver() {
  signaling_thread_->BlockingCall([&] { observer_ = nullptr; });
}

bool DataChannel::reliable() const {
  gint retransmits = -1;
  gint lifetime = -1;
  g_object_get(channel_.get(), "max-retransmits", &retransmits,
               "max-packet-lifetime", &lifetime, nullptr);
  // The code treats a negative value as unset; reliable means neither limit is set.
  return retransmits < 0 && lifetime < 0;
}

bool DataChannel::ordered() const {
  gboolean ordered = TRUE;
  g_object_get(channel_.get(), "ordered", &ordered, nullptr);
  return ordered;
}

std::string DataChannel::protocol() const {
  return StringProperty(channel_.get(), "protocol");
}

bool DataChannel::negotiated() const {
  gboolean negotiated = FALSE;
  g_object_get(channel_.get(), "negotiated", &negotiated, nullptr);
  return negotiated;
}

int DataChannel::id() const {
  gint id = -1;
  g_object_get(channel_.get(), "id", &id, nullptr);
  return id;
}

uint64_t DataChannel::buffered_amount() const {
  guint64 amount = 0;
  g_object_get(channel_.get(), "buffered-amount", &amount, nullptr);
  return amount;
}

void DataChannel::Close() {
  // Waits until the signaling thread has run the close.
  signaling_thread_->BlockingCall([this] { CloseOnSignalingThread(); });
}

void DataChannel::CloseOnSignalingThread() {
  // Skipped once closing has begun or after Detach, so webrtcbin is not asked to close again.
  if (!detached_ && state_.load() < kClosing)
    gst_webrtc_data_channel_close(channel_.get());
}

bool DataChannel::Send(const DataBuffer& buffer) {
  return signaling_thread_->BlockingCall([this, &buffer] {
    // Only an open channel sends; otherwise false, with nothing queued.
    if (detached_ || state_.load() != kOpen)
      return false;
    if (buffer.binary) {
      GBytes* bytes = g_bytes_new(buffer.data.data(), buffer.data.size());
      gst_webrtc_data_channel_send_data(channel_.get(), bytes);
      // g_bytes_new copied the data; this drops the local reference after sending.
      g_bytes_unref(bytes);
    } else {
      // Text is sent as a NUL-terminated copy of the buffer's bytes.
      const std::string text(reinterpret_cast<const char*>(buffer.data.data()),
                             buffer.data.size());
      gst_webrtc_data_channel_send_string(channel_.get(), text.c_str());
    }
    // Counted after handing the data to webrtcbin; its outcome is not checked.
    messages_sent_.fetch_add(1);
    bytes_sent_.fetch_add(buffer.size());
    return true;
  });
}

}  // namespace internal
}  // namespace webrtc
