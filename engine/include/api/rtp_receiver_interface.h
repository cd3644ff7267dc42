/*
 * A read-only view of one received track: the track, its media type, an id, and the streams it
 * belongs to, given both as ids and as objects. The protected destructor leaves deletion to the
 * reference count.
 */
#pragma once

#include <string>
#include <vector>

#include "api/media_stream_interface.h"
#include "api/media_types.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Receives one remote track of a peer connection.
class RtpReceiverInterface : public rtc::RefCountInterface {
 public:
  virtual rtc::scoped_refptr<MediaStreamTrackInterface> track() const = 0;
  virtual std::vector<std::string> stream_ids() const = 0;
  virtual std::vector<rtc::scoped_refptr<MediaStreamInterface>> streams()
      const = 0;
  virtual cricket::MediaType media_type() const = 0;
  virtual std::string id() const = 0;

 protected:
  ~RtpReceiverInterface() override = default;
};

}  // namespace webrtc
