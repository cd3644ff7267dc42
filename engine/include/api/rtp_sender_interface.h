#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Sends one local track on a peer connection.
class RtpSenderInterface : public rtc::RefCountInterface {
 public:
  // The track, or null after the track was removed.
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  virtual uint32_t ssrc() const = 0;
  virtual cricket::MediaType media_type() const = 0;
  virtual std::string id() const = 0;
  // The stream ids given to AddTrack.
  virtual std::vector<std::string> stream_ids() const = 0;

 protected:
  ~RtpSenderInterface() override = default;
};

}  // namespace webrtc
