#include "modules/audio_device/dummy_audio_device_module.h"

#include "modules/audio_device/include/audio_device.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace internal {

int32_t DummyAudioDeviceModule::ActiveAudioLayer(
    AudioLayer* audio_layer) const {
  if (audio_layer)
    *audio_layer = kDummyAudio;
  return 0;
}

int32_t DummyAudioDeviceModule::Init() {
  initialized_.store(true);
  return 0;
}

int32_t DummyAudioDeviceModule::Terminate() {
  initialized_.store(false);
  return 0;
}

// Counted like every module (the fake's counting does nothing).
class CountedDummyAudioDeviceModule final : public DummyAudioDeviceModule {
 public:
  void AddRef() const override { count_.fetch_add(1); }
  rtc::RefCountReleaseStatus Release() const override {
    if (count_.fetch_sub(1) == 1) {
      delete this;
      return rtc::RefCountReleaseStatus::kDroppedLastRef;
    }
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }

 private:
  mutable std::atomic<int> count_{0};
};

}  // namespace internal

rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModule::Create(
    AudioLayer audio_layer,
    TaskQueueFactory* /*task_queue_factory*/) {
  switch (audio_layer) {
    case kDummyAudio:
      return rtc::scoped_refptr<AudioDeviceModule>(
          new internal::CountedDummyAudioDeviceModule());
    default:
      // TODO(#3): PulseAudio for the default layer and kLinuxPulseAudio.
      RTC_LOG(LS_WARNING) << "No audio device module for audio layer "
                          << audio_layer;
      return nullptr;
  }
}

}  // namespace webrtc
