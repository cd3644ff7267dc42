#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "rtc_base/thread.h"
#include "transport/sctp_association.h"

namespace webrtc::internal {

class TransportConnection;

// The SCTP parameters of a channel the application asks for.
DataChannelParameters ParametersOf(const DataChannelInit& init);

// A data channel of a connection on the shared transport. The connection's
// events for its stream reach it on the signaling thread (On* below); every
// public method may be called from any thread (it runs on the signaling
// thread).
class TransportDataChannel : public DataChannelInterface {
 public:
  // A channel the application opens: it is "connecting" until the peer
  // acknowledges it.
  static rtc::scoped_refptr<TransportDataChannel> Open(
      std::weak_ptr<TransportConnection> connection,
      const std::string& label,
      const DataChannelInit& init,
      rtc::Thread* signaling_thread);
  // A channel the peer opened: "connecting" until OnOpen(), which its owner
  // calls right after announcing it (the peer's messages come later).
  static rtc::scoped_refptr<TransportDataChannel> Accept(
      std::weak_ptr<TransportConnection> connection,
      uint16_t stream_id,
      const std::string& label,
      const DataChannelParameters& parameters,
      rtc::Thread* signaling_thread);

  // Signaling thread: events of the connection for this channel's stream.
  void OnOpen();
  void OnMessage(bool binary, const std::vector<uint8_t>& data);
  void OnClosed();
  // Signaling thread: the connection closed; the channel is closed and silent
  // from now on.
  void Detach();
  std::optional<uint16_t> stream_id() const { return stream_id_; }
  // Signaling thread: the channel was open at some time.
  bool has_opened() const { return has_opened_; }

  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool reliable() const override;
  bool ordered() const override { return parameters_.ordered; }
  std::optional<int> maxPacketLifeTime() const override;
  std::optional<int> maxRetransmitsOpt() const override;
  std::string protocol() const override { return parameters_.protocol; }
  bool negotiated() const override { return false; }
  int id() const override { return stream_id_ ? *stream_id_ : -1; }
  DataState state() const override { return state_.load(); }
  uint32_t messages_sent() const override { return messages_sent_.load(); }
  uint64_t bytes_sent() const override { return bytes_sent_.load(); }
  uint32_t messages_received() const override {
    return messages_received_.load();
  }
  uint64_t bytes_received() const override { return bytes_received_.load(); }
  // Messages are handed to the transport's thread at once; it does not tell
  // how much of them SCTP still holds.
  uint64_t buffered_amount() const override { return 0; }
  void Close() override;
  bool Send(const DataBuffer& buffer) override;

 protected:
  TransportDataChannel(std::weak_ptr<TransportConnection> connection,
                       std::optional<uint16_t> stream_id,
                       std::string label,
                       DataChannelParameters parameters,
                       rtc::Thread* signaling_thread,
                       DataState state);
  ~TransportDataChannel() override;

 private:
  void SetState(DataState state);

  const std::weak_ptr<TransportConnection> connection_;
  const std::optional<uint16_t> stream_id_;
  const std::string label_;
  const DataChannelParameters parameters_;
  rtc::Thread* const signaling_thread_;
  DataChannelObserver* observer_ = nullptr;  // signaling thread
  bool detached_ = false;                    // signaling thread
  bool has_opened_ = false;                  // signaling thread
  std::atomic<DataState> state_;
  std::atomic<uint32_t> messages_sent_{0};
  std::atomic<uint64_t> bytes_sent_{0};
  std::atomic<uint32_t> messages_received_{0};
  std::atomic<uint64_t> bytes_received_{0};
};

}  // namespace webrtc::internal
