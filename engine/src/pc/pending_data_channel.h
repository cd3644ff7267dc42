#pragma once

#include <functional>
#include <string>
#include <vector>

#include "api/data_channel_interface.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// A data channel asked for before the connection knows how it will carry it
// (on the shared transport or on a webrtcbin: that is chosen by the first
// offer). It is "connecting" until Bind() gives it the channel of the chosen
// path, and from then on it is that channel: every call goes to it and the
// observer moves to it. Every public method may be called from any thread.
class PendingDataChannel : public DataChannelInterface {
 public:
  PendingDataChannel(std::string label,
                     DataChannelInit init,
                     rtc::Thread* signaling_thread);

  const DataChannelInit& init() const { return init_; }
  // Signaling thread. A null channel (the path could not make one) closes
  // this one.
  void Bind(rtc::scoped_refptr<DataChannelInterface> channel);
  // Signaling thread: the connection closed before a path was chosen.
  void Detach();

  void RegisterObserver(DataChannelObserver* observer) override;
  void UnregisterObserver() override;
  std::string label() const override { return label_; }
  bool reliable() const override;
  bool ordered() const override;
  std::optional<int> maxPacketLifeTime() const override;
  std::optional<int> maxRetransmitsOpt() const override;
  std::string protocol() const override;
  bool negotiated() const override;
  int id() const override;
  DataState state() const override;
  uint32_t messages_sent() const override;
  uint64_t bytes_sent() const override;
  uint32_t messages_received() const override;
  uint64_t bytes_received() const override;
  uint64_t buffered_amount() const override;
  void Close() override;
  bool Send(const DataBuffer& buffer) override;

 protected:
  ~PendingDataChannel() override;

 private:
  rtc::scoped_refptr<DataChannelInterface> bound() const;
  void CloseUnbound();  // signaling thread

  const std::string label_;
  const DataChannelInit init_;
  rtc::Thread* const signaling_thread_;
  DataChannelObserver* observer_ = nullptr;  // signaling thread
  mutable Mutex mutex_;
  rtc::scoped_refptr<DataChannelInterface> channel_ RTC_GUARDED_BY(mutex_);
  bool closed_ RTC_GUARDED_BY(mutex_) = false;  // never bound
};

// Binds each channel of `pending`, which is emptied, to the one `open` makes
// for its label and settings (null closes it).
void BindPendingChannels(
    std::vector<rtc::scoped_refptr<PendingDataChannel>>& pending,
    const std::function<rtc::scoped_refptr<DataChannelInterface>(
        const std::string& label,
        const DataChannelInit& init)>& open);

}  // namespace webrtc::internal
