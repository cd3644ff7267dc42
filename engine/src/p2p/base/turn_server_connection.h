#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "p2p/base/turn_framing.h"
#include "rtc_base/socket.h"

namespace cricket::internal {

class TurnAllocation;

// One client's TCP connection to the TURN server: cuts the byte stream into
// STUN and ChannelData frames and queues whole frames for sending. Owns the
// client's allocation, if any. Lives on the TURN server's thread; the server
// owns it and destroys it outside the socket's callbacks.
class TurnServerConnection {
 public:
  // Bytes queued for a slow client before further frames are dropped.
  static constexpr size_t kMaxQueuedBytes = 256 * 1024;

  using FrameCallback = std::function<
      void(TurnServerConnection*, TcpFrame::Kind, std::span<const uint8_t>)>;
  using ClosedCallback = std::function<void(TurnServerConnection*)>;

  TurnServerConnection(uint64_t id,
                       std::unique_ptr<rtc::Socket> socket,
                       int64_t now_ms,
                       FrameCallback on_frame,
                       ClosedCallback on_closed);
  ~TurnServerConnection();
  TurnServerConnection(const TurnServerConnection&) = delete;
  TurnServerConnection& operator=(const TurnServerConnection&) = delete;

  uint64_t id() const { return id_; }
  const rtc::SocketAddress& remote_address() const { return remote_address_; }
  const rtc::SocketAddress& local_address() const { return local_address_; }
  // When the last whole frame arrived (a trickle of bytes does not count).
  int64_t last_received_ms() const { return last_received_ms_; }
  void set_last_received_ms(int64_t now_ms) { last_received_ms_ = now_ms; }
  bool closed() const { return closed_; }

  // Queues one whole frame; false (frame dropped) when the queue is full or the
  // socket closed.
  bool SendFrame(std::span<const uint8_t> frame);
  // Stops reading and closes the socket; the closed callback does not run.
  void Close();

  TurnAllocation* allocation() const { return allocation_.get(); }
  void set_allocation(std::unique_ptr<TurnAllocation> allocation);

 private:
  void OnReadEvent();
  void OnWriteEvent();
  void OnCloseEvent(int error);
  void Flush();
  // Hands over every complete frame; false when the stream cannot be framed.
  bool DeliverFrames();

  const uint64_t id_;
  std::unique_ptr<rtc::Socket> socket_;
  const rtc::SocketAddress remote_address_;
  const rtc::SocketAddress local_address_;
  const FrameCallback on_frame_;
  const ClosedCallback on_closed_;
  int64_t last_received_ms_;
  bool closed_ = false;
  // Grows to hold the frame being received; bytes [0, read_size_) are unread.
  std::vector<uint8_t> read_buffer_;
  size_t read_size_ = 0;
  std::vector<uint8_t> write_queue_;
  size_t write_offset_ = 0;
  // Destroyed before the socket it could still write through.
  std::unique_ptr<TurnAllocation> allocation_;
};

}  // namespace cricket::internal
