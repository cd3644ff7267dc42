/*
 * Pairs the sender and receiver of one media section with its media type, optional mid and
 * direction. It is reference counted, so the protected destructor leaves deletion to the release
 * of the last reference.
 */
#pragma once

#include <optional>
#include <string>

#include "api/rtp_receiver_interface.h"
#include "api/rtp_sender_interface.h"

namespace webrtc {

enum class RtpTransceiverDirection {
  kSendRecv,
  kSendOnly,
  kRecvOnly,
  kInactive,
  kStopped
};

// A sender and a receiver sharing one media section.
class RtpTransceiverInterface : public rtc::RefCountInterface {
 public:
  virtual cricket::MediaType media_type() const = 0;
  virtual std::optional<std::string> mid() const = 0;
  virtual rtc::scoped_refptr<RtpSenderInterface> sender() const = 0;
  virtual rtc::scoped_refptr<RtpReceiverInterface> receiver() const = 0;
  virtual RtpTransceiverDirection direction() const = 0;

 protected:
  ~RtpTransceiverInterface() override = default;
};

}  // namespace webrtc
