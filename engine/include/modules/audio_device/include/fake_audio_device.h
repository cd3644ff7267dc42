/*
 * A do-nothing AudioDeviceModule: every status call returns 0 without writing its output pointers,
 * and both device counts are zero. Initialized reports true, and every other bool query reports
 * false. Because AddRef and Release keep no count, the object's lifetime is that of its own
 * storage, a static or member for example. That storage must outlive every rtc::scoped_refptr that
 * points at it.
 */
#pragma once

#include "modules/audio_device/include/audio_device.h"

namespace webrtc {

// A module that neither captures nor plays: every call succeeds and there are
// no devices. Its reference counting does nothing, so it is never freed.
class FakeAudioDeviceModule : public AudioDeviceModule {
 public:
  FakeAudioDeviceModule() = default;
  ~FakeAudioDeviceModule() override = default;

  // No count is kept.
  void AddRef() const override {}
  // Always reports that other references remain, so no holder ever deletes the object.
  rtc::RefCountReleaseStatus Release() const override {
    return rtc::RefCountReleaseStatus::kOtherRefsRemained;
  }

  // Leaves *audio_layer as it was; a caller reading it after this 0 sees its own earlier value.
  int32_t ActiveAudioLayer(AudioLayer* /*audio_layer*/) const override {
    return 0;
  }
  // The callback is dropped, so no audio is ever delivered or requested.
  int32_t RegisterAudioCallback(AudioTransport* /*audio_callback*/) override {
    return 0;
  }
  int32_t Init() override { return 0; }
  int32_t Terminate() override { return 0; }
  // Always true, while every other bool query here answers false.
  bool Initialized() const override { return true; }
  int16_t PlayoutDevices() override { return 0; }
  int16_t RecordingDevices() override { return 0; }
  // Returns 0 without writing name or guid, so the caller's buffers keep whatever they held.
  int32_t PlayoutDeviceName(uint16_t,
                            char[kAdmMaxDeviceNameSize],
                            char[kAdmMaxGuidSize]) override {
    return 0;
  }
  int32_t RecordingDeviceName(uint16_t,
                              char[kAdmMaxDeviceNameSize],
                              char[kAdmMaxGuidSize]) override {
    return 0;
  }
  int32_t SetPlayoutDevice(uint16_t) override { return 0; }
  int32_t SetPlayoutDevice(WindowsDeviceType) override { return 0; }
  int32_t SetRecordingDevice(uint16_t) override { return 0; }
  int32_t SetRecordingDevice(WindowsDeviceType) override { return 0; }
  // Leaves *available unwritten; a caller that passes an uninitialized bool reads an indeterminate
  // value.
  int32_t PlayoutIsAvailable(bool*) override { return 0; }
  int32_t InitPlayout() override { return 0; }
  // InitPlayout succeeds, yet this stays false; likewise Playing and Recording stay false after
  // their Start calls.
  bool PlayoutIsInitialized() const override { return false; }
  int32_t RecordingIsAvailable(bool*) override { return 0; }
  int32_t InitRecording() override { return 0; }
  bool RecordingIsInitialized() const override { return false; }
  int32_t StartPlayout() override { return 0; }
  int32_t StopPlayout() override { return 0; }
  bool Playing() const override { return false; }
  int32_t StartRecording() override { return 0; }
  int32_t StopRecording() override { return 0; }
  bool Recording() const override { return false; }
  int32_t InitSpeaker() override { return 0; }
  bool SpeakerIsInitialized() const override { return false; }
  int32_t InitMicrophone() override { return 0; }
  bool MicrophoneIsInitialized() const override { return false; }
  int32_t SpeakerVolumeIsAvailable(bool*) override { return 0; }
  int32_t SetSpeakerVolume(uint32_t) override { return 0; }
  int32_t SpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MaxSpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MinSpeakerVolume(uint32_t*) const override { return 0; }
  int32_t MicrophoneVolumeIsAvailable(bool*) override { return 0; }
  int32_t SetMicrophoneVolume(uint32_t) override { return 0; }
  int32_t MicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t MaxMicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t MinMicrophoneVolume(uint32_t*) const override { return 0; }
  int32_t SpeakerMuteIsAvailable(bool*) override { return 0; }
  int32_t SetSpeakerMute(bool) override { return 0; }
  int32_t SpeakerMute(bool*) const override { return 0; }
  int32_t MicrophoneMuteIsAvailable(bool*) override { return 0; }
  int32_t SetMicrophoneMute(bool) override { return 0; }
  int32_t MicrophoneMute(bool*) const override { return 0; }
  int32_t StereoPlayoutIsAvailable(bool*) const override { return 0; }
  int32_t SetStereoPlayout(bool) override { return 0; }
  int32_t StereoPlayout(bool*) const override { return 0; }
  int32_t StereoRecordingIsAvailable(bool*) const override { return 0; }
  int32_t SetStereoRecording(bool) override { return 0; }
  int32_t StereoRecording(bool*) const override { return 0; }
  // *delay_ms is left unchanged as well.
  int32_t PlayoutDelay(uint16_t*) const override { return 0; }
  bool BuiltInAECIsAvailable() const override { return false; }
  bool BuiltInAGCIsAvailable() const override { return false; }
  bool BuiltInNSIsAvailable() const override { return false; }
  int32_t EnableBuiltInAEC(bool) override { return 0; }
  int32_t EnableBuiltInAGC(bool) override { return 0; }
  int32_t EnableBuiltInNS(bool) override { return 0; }
};

}  // namespace webrtc
