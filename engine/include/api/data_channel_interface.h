#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/rtc_error.h"
#include "rtc_base/copy_on_write_buffer.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Options of a new data channel (RFC 8831); the defaults give an ordered,
// reliable channel whose stream id is chosen by the DTLS role.
struct DataChannelInit {
  bool reliable = false;  // deprecated
  bool ordered = true;
  std::optional<int> maxRetransmitTime;
  std::optional<int> maxRetransmits;
  std::string protocol;
  bool negotiated = false;
  int id = -1;
};

// One message: bytes, and whether they are binary or UTF-8 text.
struct DataBuffer {
  DataBuffer(const rtc::CopyOnWriteBuffer& bytes, bool is_binary)
      : data(bytes), binary(is_binary) {}
  explicit DataBuffer(const std::string& text) : data(text), binary(false) {}
  size_t size() const { return data.size(); }

  rtc::CopyOnWriteBuffer data;
  bool binary;
};

// Told about one data channel, on the signaling thread.
class DataChannelObserver {
 public:
  virtual void OnStateChange() = 0;
  virtual void OnMessage(const DataBuffer& buffer) = 0;
  virtual void OnBufferedAmountChange(uint64_t /*sent_data_size*/) {}
  virtual bool IsOkToCallOnTheNetworkThread() { return false; }

 protected:
  virtual ~DataChannelObserver() = default;
};

class DataChannelInterface : public rtc::RefCountInterface {
 public:
  enum DataState { kConnecting, kOpen, kClosing, kClosed };

  static const char* DataStateString(DataState state);

  // After UnregisterObserver returns, the observer is not called again.
  virtual void RegisterObserver(DataChannelObserver* observer) = 0;
  virtual void UnregisterObserver() = 0;

  virtual std::string label() const = 0;
  virtual bool reliable() const = 0;
  virtual bool ordered() const { return true; }
  virtual std::optional<int> maxPacketLifeTime() const { return std::nullopt; }
  virtual std::optional<int> maxRetransmitsOpt() const { return std::nullopt; }
  virtual std::string protocol() const { return std::string(); }
  virtual bool negotiated() const { return false; }
  virtual int id() const = 0;
  virtual DataState state() const = 0;
  virtual RTCError error() const { return RTCError::OK(); }
  virtual uint32_t messages_sent() const = 0;
  virtual uint64_t bytes_sent() const = 0;
  virtual uint32_t messages_received() const = 0;
  virtual uint64_t bytes_received() const = 0;
  virtual uint64_t buffered_amount() const = 0;
  virtual void Close() = 0;
  // Sends only on an open channel; false otherwise.
  virtual bool Send(const DataBuffer& buffer) = 0;

 protected:
  ~DataChannelInterface() override = default;
};

}  // namespace webrtc
