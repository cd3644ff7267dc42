/*
 * Implements the dummy module's layer, initialisation and termination, and the factory that picks
 * a module by audio layer. Each module is wrapped in CountedModule, whose count starts at zero, so
 * the returned scoped_refptr takes the first reference and owns it.
 */
#include "modules/audio_device/include/audio_device.h"

#include "modules/audio_device/counted_module.h"
#include "modules/audio_device/dummy_audio_device_module.h"
#include "modules/audio_device/linux/alsa_audio_device_module.h"
#include "modules/audio_device/linux/pulse_audio_device_module.h"
#include "rtc_base/logging.h"

namespace webrtc {
namespace internal {

int32_t DummyAudioDeviceModule::ActiveAudioLayer(
    AudioLayer* audio_layer) const {
  if (audio_layer)
    *audio_layer = kDummyAudio;
  return 0;
}

// Init and Terminate only flip the flag that Initialized() reads; neither can fail.
int32_t DummyAudioDeviceModule::Init() {
  initialized_.store(true);
  return 0;
}

int32_t DummyAudioDeviceModule::Terminate() {
  initialized_.store(false);
  return 0;
}

}  // namespace internal

// The task queue factory is not used.
rtc::scoped_refptr<AudioDeviceModule> AudioDeviceModule::Create(
    AudioLayer audio_layer,
    TaskQueueFactory* /*task_queue_factory*/) {
  switch (audio_layer) {
    // The platform default is PulseAudio.
    case kPlatformDefaultAudio:
    case kLinuxPulseAudio:
      return rtc::scoped_refptr<AudioDeviceModule>(
          new internal::CountedModule<internal::PulseAudioDeviceModule>());
    case kLinuxAlsaAudio:
      return rtc::scoped_refptr<AudioDeviceModule>(
          new internal::CountedModule<internal::AlsaAudioDeviceModule>());
    case kDummyAudio:
      return rtc::scoped_refptr<AudioDeviceModule>(
          new internal::CountedModule<internal::DummyAudioDeviceModule>());
    // Any other layer gives a null module, so callers must check the result.
    default:
      RTC_LOG(LS_WARNING) << "No audio device module for audio layer "
                          << audio_layer;
      return nullptr;
  }
}

}  // namespace webrtc
