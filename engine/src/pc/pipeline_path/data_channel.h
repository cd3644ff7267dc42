#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "gst/gst_ref.h"
#include "gst/gst_signal.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// Maps GstWebRTCDataChannelState (CONNECTING = 1 .. CLOSED = 4) to the
// library's numbering.
DataChannelInterface::DataState DataStateFromGst(int gst_state);

// What the received messages of one connection's data channels, waiting for
// the signaling thread, may take together. Any thread.
class WaitingMessageBudget : public rtc::RefCountInterface {
 public:
  explicit WaitingMessageBudget(size_t limit) : limit_(limit) {}
  // False, taking nothing, when `bytes` more would go past the limit.
  bool Take(size_t bytes);
  void Give(size_t bytes) { used_.fetch_sub(bytes); }

 private:
  const size_t limit_;
  std::atomic<size_t> used_{0};
};

// A data channel over a webrtcbin channel. GStreamer reports its events on its
// own threads; they are posted to the signaling thread, where the state changes
// and the observer is called. Every method may be called from any thread (it
// runs on the signaling thread).
//
// Received messages wait for the signaling thread in tasks; a peer sending
// faster than that thread delivers them must not hold the process's memory,
// and webrtcbin's receiving thread (shared by every connection) must not block.
// Past kMaxWaitingBytes, or past its connection's budget, the channel drops
// that message and every later one and closes: the peer sees a reliable
// channel end rather than lose messages.
class DataChannel : public DataChannelInterface {
 public:
  // What received messages waiting for the signaling thread may take, counting
  // kWaitingMessageOverhead for each.
  static constexpr size_t kMaxWaitingBytes = 4 * 1024 * 1024;
  static constexpr size_t kWaitingMessageOverhead = 128;

  // A channel the peer opened stays silent (state and messages held back) until
  // Announce(). Its received messages also take from `budget`, shared by the
  // connection's channels. `on_closed` runs on the signaling thread once the
  // channel has closed.
  static rtc::scoped_refptr<DataChannel> Create(
      gst::GRef<GstWebRTCDataChannel> channel,
      rtc::Thread* signaling_thread,
      bool announced,
      rtc::scoped_refptr<WaitingMessageBudget> budget,
      std::function<void(const DataChannel&)> on_closed);

  // Signaling thread, right after OnDataChannel: catches up with what happened
  // meanwhile (a channel the peer opened may already be open when it is
  // announced).
  void Announce();
  // Signaling thread: the connection closed; the channel is closed and silent
  // from now on.
  void Detach();
  // Signaling thread, instead of Announce(): the channel is closed at once,
  // unannounced.
  void Refuse();
  // Whether the channel was ever open.
  bool has_opened() const { return opened_.load(); }

  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool reliable() const override;
  bool ordered() const override;
  std::string protocol() const override;
  bool negotiated() const override;
  int id() const override;
  DataState state() const override { return state_.load(); }
  uint32_t messages_sent() const override { return messages_sent_.load(); }
  uint64_t bytes_sent() const override { return bytes_sent_.load(); }
  uint32_t messages_received() const override {
    return messages_received_.load();
  }
  uint64_t bytes_received() const override { return bytes_received_.load(); }
  uint64_t buffered_amount() const override;
  void Close() override;
  bool Send(const DataBuffer& buffer) override;

 protected:
  DataChannel(gst::GRef<GstWebRTCDataChannel> channel,
              rtc::Thread* signaling_thread,
              bool announced,
              rtc::scoped_refptr<WaitingMessageBudget> budget,
              std::function<void(const DataChannel&)> on_closed);
  ~DataChannel() override;

 private:
  void ConnectSignals();
  void PostState(int gst_state);
  void PostMessage(DataBuffer buffer);
  // Any thread: counts a received message as waiting, or drops it (and closes
  // the channel, once) when it would take the count past kMaxWaitingBytes or
  // the connection's budget.
  bool AdmitMessage(size_t cost);
  void ReleaseWaiting(size_t cost);
  // Signaling thread: hands a waiting message to the observer.
  void DeliverMessage(const DataBuffer& buffer);
  void CloseOnSignalingThread();
  void SetState(DataState state);

  const gst::GRef<GstWebRTCDataChannel> channel_;
  rtc::Thread* const signaling_thread_;
  const std::string label_;
  const rtc::scoped_refptr<WaitingMessageBudget> budget_;
  std::function<void(const DataChannel&)> on_closed_;  // signaling thread
  std::vector<gst::SignalConnection> signals_;  // signaling thread
  DataChannelObserver* observer_ = nullptr;     // signaling thread
  bool detached_ = false;                       // signaling thread
  bool announced_;                              // signaling thread
  DataState held_state_ = kConnecting;     // signaling thread, until announced
  std::vector<DataBuffer> held_messages_;  // signaling thread, until announced
  std::atomic<size_t> waiting_bytes_{0};
  std::atomic<bool> overflowed_{false};
  std::atomic<DataState> state_{kConnecting};
  std::atomic<bool> opened_{false};
  std::atomic<uint32_t> messages_sent_{0};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint32_t> messages_received_{0};
  std::atomic<uint64_t> bytes_received_{0};
};

}  // namespace webrtc::internal
