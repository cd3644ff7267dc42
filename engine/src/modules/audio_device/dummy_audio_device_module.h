#pragma once

#include <atomic>

#include "modules/audio_device/include/fake_audio_device.h"

namespace webrtc::internal {

// The module of the "dummy" layer: it initialises, but knows no devices (the
// device counts and names answer -1) and never records.
class DummyAudioDeviceModule : public FakeAudioDeviceModule {
 public:
  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override;
  int16_t PlayoutDevices() override { return -1; }
  int16_t RecordingDevices() override { return -1; }
  int32_t PlayoutDeviceName(uint16_t,
                            char[kAdmMaxDeviceNameSize],
                            char[kAdmMaxGuidSize]) override {
    return -1;
  }
  int32_t RecordingDeviceName(uint16_t,
                              char[kAdmMaxDeviceNameSize],
                              char[kAdmMaxGuidSize]) override {
    return -1;
  }
  int32_t SetPlayoutDevice(uint16_t) override { return -1; }
  int32_t SetRecordingDevice(uint16_t) override { return -1; }
  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override { return initialized_.load(); }

 private:
  std::atomic<bool> initialized_{false};
};

}  // namespace webrtc::internal
