#pragma once

#include "rtc_base/ref_count.h"

namespace webrtc {

// Echo cancellation, gain control and noise suppression of captured audio. The
// engine passes audio through unchanged.
class AudioProcessing : public rtc::RefCountInterface {
 protected:
  ~AudioProcessing() override = default;
};

class AudioProcessingBuilder {
 public:
  rtc::scoped_refptr<AudioProcessing> Create();
};

}  // namespace webrtc
