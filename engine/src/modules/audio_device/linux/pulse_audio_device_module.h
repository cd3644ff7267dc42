#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "modules/audio_device/include/fake_audio_device.h"
#include "modules/audio_device/linux/pulse_connection.h"
#include "modules/audio_device/linux/pulse_recorder.h"

namespace webrtc::internal {

// The audio device module over PulseAudio. Recording device 0 is the server's
// default source ("default: " and its description), then every source that is
// not the monitor of a sink; playout devices likewise over the sinks. Devices
// are listed afresh on every query. Until Init() succeeds, and after
// Terminate(), every device query answers -1. Thread-safe.
//
// Playout is not done: remote audio is not played on this machine.
class PulseAudioDeviceModule : public FakeAudioDeviceModule {
 public:
  PulseAudioDeviceModule() = default;
  ~PulseAudioDeviceModule() override;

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
  bool RecordingIsInitialized() const override;
  int32_t StartRecording() override;
  int32_t StopRecording() override;
  bool Recording() const override { return recording_.load(); }

 private:
  std::optional<PulseDeviceList> ListLocked(bool recording);
  int16_t CountLocked(bool recording);
  int32_t NameLocked(bool recording,
                     uint16_t index,
                     char name[kAdmMaxDeviceNameSize],
                     char guid[kAdmMaxGuidSize]);
  void DeliverBlock(const int16_t* samples, size_t frames);

  // Serialises the module's operations; never taken on the main-loop thread.
  std::mutex api_mutex_;
  std::unique_ptr<PulseConnection> connection_;
  std::unique_ptr<PulseRecorder> recorder_;
  // The chosen source by server name; "" is the server's default.
  std::string recording_source_;
  std::atomic<bool> recording_initialized_{false};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> recording_{false};

  std::mutex callback_mutex_;
  AudioTransport* audio_callback_ = nullptr;
};

}  // namespace webrtc::internal
