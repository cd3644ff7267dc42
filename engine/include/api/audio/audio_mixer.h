#pragma once

#include "rtc_base/ref_count.h"

namespace webrtc {

// Mixes remote audio for playout; the engine plays nothing out, so it only
// names the type.
class AudioMixer : public rtc::RefCountInterface {
 protected:
  ~AudioMixer() override = default;
};

}  // namespace webrtc
