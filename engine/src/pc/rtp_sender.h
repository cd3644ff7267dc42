/*
 * Declares a sender bound to one local track and a receiver bound to one media section, both
 * behind the public RTP interfaces. The sender's media type, stream ids and id are fixed at
 * construction. Only the track, and the receiver's streams, change later, and those fields are
 * guarded by a mutex that the thread-safety annotations check.
 */
#pragma once

#include <string>
#include <vector>

#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"
#include "rtc_base/synchronization/mutex.h"

namespace webrtc::internal {

// The sender of one local track. Thread-safe.
class RtpSender : public RtpSenderInterface {
 public:
  RtpSender(rtc::scoped_refptr<MediaStreamTrackInterface> track,
            std::vector<std::string> stream_ids,
            std::string id);

  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override;
  // Drops the track reference, after which track() returns null. The id, media type and stream ids
  // stay as they were.
  void ClearTrack();
  // Always reports SSRC 0.
  uint32_t ssrc() const override { return 0; }
  cricket::MediaType media_type() const override { return media_type_; }
  std::string id() const override { return id_; }
  // Returns a copy of the constant list, so no lock is needed.
  std::vector<std::string> stream_ids() const override { return stream_ids_; }

 private:
  const cricket::MediaType media_type_;
  const std::vector<std::string> stream_ids_;
  const std::string id_;
  // Mutable so that the const getters can lock it.
  mutable Mutex mutex_;
  rtc::scoped_refptr<MediaStreamTrackInterface> track_ RTC_GUARDED_BY(mutex_);
};

// The receiver of one media section (a remote track, once the peer sends one).
class RtpReceiver : public RtpReceiverInterface {
 public:
  // Starts with no track and no streams until SetRemote supplies them.
  explicit RtpReceiver(cricket::MediaType media_type)
      : media_type_(media_type) {}

  void SetRemote(rtc::scoped_refptr<MediaStreamTrackInterface> track,
                 std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams);
  rtc::scoped_refptr<MediaStreamTrackInterface> track() const override;
  std::vector<std::string> stream_ids() const override;
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams()
      const override;
  cricket::MediaType media_type() const override { return media_type_; }
  std::string id() const override;

 private:
  const cricket::MediaType media_type_;
  mutable Mutex mutex_;
  rtc::scoped_refptr<MediaStreamTrackInterface> track_ RTC_GUARDED_BY(mutex_);
  std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams_
      RTC_GUARDED_BY(mutex_);
};

}  // namespace webrtc::internal
