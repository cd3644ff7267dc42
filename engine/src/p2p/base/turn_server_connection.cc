/*
 * Wraps one accepted TCP socket for the TURN server. On each read event, bytes are appended to
 * read_buffer_. DeliverFrames then hands every complete frame to on_frame_ and moves any partial
 * frame to the front. A malformed stream or a remote close calls Close and then on_closed_.
 * Outgoing frames go into write_queue_, and Flush sends as much as the socket will take, resuming
 * on write events. Once closed_ is set it stops every path, because a callback may close the
 * connection while frames are still being delivered.
 */
#include "p2p/base/turn_server_connection.h"

#include <cstring>

#include "p2p/base/stun_message.h"
#include "p2p/base/turn_allocation.h"
#include "rtc_base/logging.h"

namespace cricket::internal {
namespace {

// Room for the usual control messages and media packets; the buffer grows up to
// the size of the frame being received (64 KiB at most) and shrinks back after.
constexpr size_t kInitialReadBufferSize = 4096;

}  // namespace

TurnServerConnection::TurnServerConnection(uint64_t id,
                                           std::unique_ptr<rtc::Socket> socket,
                                           int64_t now_ms,
                                           FrameCallback on_frame,
                                           ClosedCallback on_closed)
    : id_(id),
      socket_(std::move(socket)),
      remote_address_(socket_->GetRemoteAddress()),
      local_address_(socket_->GetLocalAddress()),
      on_frame_(std::move(on_frame)),
      on_closed_(std::move(on_closed)),
      last_received_ms_(now_ms),
      read_buffer_(kInitialReadBufferSize) {
  socket_->SignalReadEvent.Connect([this](rtc::Socket*) { OnReadEvent(); });
  socket_->SignalWriteEvent.Connect([this](rtc::Socket*) { OnWriteEvent(); });
  socket_->SignalCloseEvent.Connect(
      [this](rtc::Socket*, int error) { OnCloseEvent(error); });
}

// The allocation is destroyed first, while the socket it may write through still exists. Close
// does nothing if the server already closed the connection.
TurnServerConnection::~TurnServerConnection() {
  allocation_.reset();
  Close();
}

void TurnServerConnection::set_allocation(
    std::unique_ptr<TurnAllocation> allocation) {
  allocation_ = std::move(allocation);
}

bool TurnServerConnection::SendFrame(std::span<const uint8_t> frame) {
  if (closed_)
    return false;
  // The limit counts only unsent bytes: with 300 KiB queued and 200 KiB already sent, 100 KiB is
  // pending. A frame that would pass the limit is dropped whole and never split, so the outgoing
  // stream stays framed.
  if (write_queue_.size() - write_offset_ + frame.size() > kMaxQueuedBytes)
    return false;
  write_queue_.insert(write_queue_.end(), frame.begin(), frame.end());
  // Sends at once where possible; whatever the socket will not take waits for a write event.
  Flush();
  return true;
}

void TurnServerConnection::Close() {
  if (closed_)
    return;
  closed_ = true;
  // The slots stay connected (this may run inside one of them); a closed socket
  // fires no more.
  socket_->Close();
}

void TurnServerConnection::Flush() {
  while (write_offset_ < write_queue_.size()) {
    // A partial send only advances write_offset_, and the rest stays queued in order.
    const int sent = socket_->Send(write_queue_.data() + write_offset_,
                                   write_queue_.size() - write_offset_);
    if (sent <= 0)
      break;  // the socket signals when it is writable again
    write_offset_ += static_cast<size_t>(sent);
  }
  // A fully sent queue is emptied. Otherwise the sent prefix is erased only once it passes half
  // the limit, so a slow client does not cost a memmove on every send.
  if (write_offset_ == write_queue_.size()) {
    write_queue_.clear();
    write_offset_ = 0;
  } else if (write_offset_ > kMaxQueuedBytes / 2) {
    write_queue_.erase(
        write_queue_.begin(),
        write_queue_.begin() + static_cast<ptrdiff_t>(write_offset_));
    write_offset_ = 0;
  }
}

void TurnServerConnection::OnWriteEvent() {
  if (!closed_)
    Flush();
}

void TurnServerConnection::OnReadEvent() {
  if (closed_)
    return;
  // Reads at most into the free tail of the buffer. DeliverFrames grows the buffer when a frame
  // needs more room, and later read events bring the rest.
  const int received = socket_->Recv(read_buffer_.data() + read_size_,
                                     read_buffer_.size() - read_size_, nullptr);
  // When nothing is read the state is left unchanged; closing is handled by OnCloseEvent.
  if (received <= 0)
    return;
  read_size_ += static_cast<size_t>(received);
  if (!DeliverFrames()) {
    RTC_LOG(LS_WARNING)
        << "TURN connection " << id_ << " from " << remote_address_.ToString()
        << " sent bytes that are neither STUN nor ChannelData; closing it";
    Close();
    // Close runs first, so the server sees an already closed connection when it removes it.
    on_closed_(this);
  }
}

bool TurnServerConnection::DeliverFrames() {
  size_t offset = 0;
  size_t needed = 0;
  // Loops only while open, because on_frame_ may close this connection partway through the buffer.
  while (!closed_) {
    const auto buffered = std::span<const uint8_t>(read_buffer_.data() + offset,
                                                   read_size_ - offset);
    const TcpFrame frame = ReadTcpFrame(buffered);
    if (frame.status == TcpFrame::kMalformed)
      return false;
    if (frame.status == TcpFrame::kNeedMore) {
      needed = frame.size;  // 0 until the length is known
      break;
    }
    on_frame_(this, frame.kind, buffered.first(frame.size));
    offset += frame.size;
  }
  // Once closed, nothing more will be read, so the buffer is left as it is.
  if (closed_)
    return true;
  // Keep the start of an incomplete frame at the front of the buffer.
  std::memmove(read_buffer_.data(), read_buffer_.data() + offset,
               read_size_ - offset);
  read_size_ -= offset;
  // For example, a 9000-byte frame with 4096 bytes buffered grows the buffer to 9000. After that
  // frame is delivered and nothing is left unread, the buffer drops back to the initial size.
  if (needed > read_buffer_.size()) {
    read_buffer_.resize(needed);
  } else if (read_size_ == 0 && read_buffer_.size() > kInitialReadBufferSize) {
    std::vector<uint8_t>(kInitialReadBufferSize).swap(read_buffer_);
  }
  return true;
}

void TurnServerConnection::OnCloseEvent(int error) {
  // Later close events find closed_ set, so the callback runs at most once.
  if (closed_)
    return;
  RTC_LOG(LS_INFO) << "TURN connection " << id_ << " from "
                   << remote_address_.ToString() << " closed, error " << error;
  Close();
  on_closed_(this);
}

}  // namespace cricket::internal
