#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/audio_device/include/fake_audio_device.h"

namespace webrtc::internal {

// The audio device module over ALSA. Device 0 is ALSA's "default" device,
// then every PCM that ALSA's hints offer for that direction (recording or
// playout). Devices are listed afresh on every query; until Init() and after
// Terminate() every device query answers -1. Recording runs on a thread of
// its own, in 10 ms blocks of 16-bit stereo at 48 kHz. Thread-safe.
//
// Playout is not done: remote audio is not played on this machine.
class AlsaAudioDeviceModule : public FakeAudioDeviceModule {
 public:
  struct Device {
    std::string name;         // the PCM name to open
    std::string description;  // what the lists show
  };

  AlsaAudioDeviceModule() = default;
  ~AlsaAudioDeviceModule() override;

  int32_t ActiveAudioLayer(AudioLayer* audio_layer) const override;
  int32_t RegisterAudioCallback(AudioTransport* audio_callback) override;

  int32_t Init() override;
  int32_t Terminate() override;
  bool Initialized() const override { return initialized_.load(); }

  int16_t PlayoutDevices() override;
  int16_t RecordingDevices() override;
  int32_t PlayoutDeviceName(uint16_t index,
                            char name[kAdmMaxDeviceNameSize],
                            char guid[kAdmMaxGuidSize]) override;
  int32_t RecordingDeviceName(uint16_t index,
                              char name[kAdmMaxDeviceNameSize],
                              char guid[kAdmMaxGuidSize]) override;
  int32_t SetPlayoutDevice(uint16_t index) override;
  int32_t SetRecordingDevice(uint16_t index) override;

  int32_t InitRecording() override;
  bool RecordingIsInitialized() const override {
    return recording_initialized_.load();
  }
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return recording_.load(); }

 private:
  std::vector<Device> List(bool recording) const;
  int32_t Name(bool recording,
               uint16_t index,
               char name[kAdmMaxDeviceNameSize],
               char guid[kAdmMaxGuidSize]);
  void StopRecordingLocked();
  void RecordLoop(std::string pcm_name);

  std::mutex api_mutex_;
  std::string recording_device_ = "default";
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> recording_initialized_{false};
  std::atomic<bool> recording_{false};

  std::mutex callback_mutex_;
  AudioTransport* audio_callback_ = nullptr;
};

}  // namespace webrtc::internal
