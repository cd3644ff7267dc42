/*
 * Declares the abstract, reference-counted interface to the capture and playout devices of one
 * audio layer; an instance comes from Create for a chosen AudioLayer. A caller registers an
 * AudioTransport, calls Init, then picks devices by index or by WindowsDeviceType. It then
 * initializes and starts playout or recording, and the bool queries report the state those calls
 * lead to. Most methods return an int32_t status and hand their answer back through a pointer
 * argument.
 */
#pragma once

#include <cstdint>

#include "api/task_queue/task_queue_factory.h"
#include "modules/audio_device/include/audio_device_defines.h"
#include "rtc_base/ref_count.h"

namespace webrtc {

// Audio capture and playout devices of one audio layer. Device queries are made
// from any thread; implementations are thread-safe. Until Init() (and after
// Terminate()) every device query answers -1.
class AudioDeviceModule : public rtc::RefCountInterface {
 public:
  // The values count up from 0 in the order listed; Create takes one to choose the implementation,
  // and ActiveAudioLayer answers through its pointer argument.
  enum AudioLayer {
    kPlatformDefaultAudio = 0,
    kWindowsCoreAudio,
    kWindowsCoreAudio2,
    kLinuxAlsaAudio,
    kLinuxPulseAudio,
    kAndroidJavaAudio,
    kAndroidOpenSLESAudio,
    kAndroidJavaInputAndOpenSLESOutputAudio,
    kAndroidAAudioAudio,
    kAndroidJavaInputAndAAudioOutputAudio,
    kDummyAudio,
  };

  // Negative values, taken by the SetPlayoutDevice and SetRecordingDevice overloads that name a
  // system default rather than an index.
  enum WindowsDeviceType {
    kDefaultCommunicationDevice = -1,
    kDefaultDevice = -2
  };

  // Null when the layer has no implementation on this platform. The default
  // layer and kLinuxPulseAudio use PulseAudio; kDummyAudio a module without
  // devices.
  static rtc::scoped_refptr<AudioDeviceModule> Create(
      AudioLayer audio_layer,
      TaskQueueFactory* task_queue_factory);

  virtual int32_t ActiveAudioLayer(AudioLayer* audio_layer) const = 0;
  // The transport is where recorded audio goes and where playout audio comes from; see
  // AudioTransport.
  virtual int32_t RegisterAudioCallback(AudioTransport* audio_callback) = 0;

  virtual int32_t Init() = 0;
  virtual int32_t Terminate() = 0;
  virtual bool Initialized() const = 0;

  // The counts are signed int16_t, which leaves room for the -1 answer before Init.
  virtual int16_t PlayoutDevices() = 0;
  virtual int16_t RecordingDevices() = 0;
  // The array sizes in these parameters only document the buffer sizes the caller must supply; C++
  // passes them as plain char pointers.
  virtual int32_t PlayoutDeviceName(uint16_t index,
                                    char name[kAdmMaxDeviceNameSize],
                                    char guid[kAdmMaxGuidSize]) = 0;
  virtual int32_t RecordingDeviceName(uint16_t index,
                                      char name[kAdmMaxDeviceNameSize],
                                      char guid[kAdmMaxGuidSize]) = 0;

  virtual int32_t SetPlayoutDevice(uint16_t index) = 0;
  virtual int32_t SetPlayoutDevice(WindowsDeviceType device) = 0;
  virtual int32_t SetRecordingDevice(uint16_t index) = 0;
  virtual int32_t SetRecordingDevice(WindowsDeviceType device) = 0;

  // The availability queries answer through the pointer and return a status, while the
  // Is...Initialized queries return the state directly.
  virtual int32_t PlayoutIsAvailable(bool* available) = 0;
  virtual int32_t InitPlayout() = 0;
  virtual bool PlayoutIsInitialized() const = 0;
  virtual int32_t RecordingIsAvailable(bool* available) = 0;
  virtual int32_t InitRecording() = 0;
  virtual bool RecordingIsInitialized() const = 0;

  virtual int32_t StartPlayout() = 0;
  virtual int32_t StopPlayout() = 0;
  virtual bool Playing() const = 0;
  virtual int32_t StartRecording() = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool Recording() const = 0;

  virtual int32_t InitSpeaker() = 0;
  virtual bool SpeakerIsInitialized() const = 0;
  virtual int32_t InitMicrophone() = 0;
  virtual bool MicrophoneIsInitialized() const = 0;

  virtual int32_t SpeakerVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerVolume(uint32_t volume) = 0;
  virtual int32_t SpeakerVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxSpeakerVolume(uint32_t* max_volume) const = 0;
  virtual int32_t MinSpeakerVolume(uint32_t* min_volume) const = 0;

  virtual int32_t MicrophoneVolumeIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneVolume(uint32_t volume) = 0;
  virtual int32_t MicrophoneVolume(uint32_t* volume) const = 0;
  virtual int32_t MaxMicrophoneVolume(uint32_t* max_volume) const = 0;
  virtual int32_t MinMicrophoneVolume(uint32_t* min_volume) const = 0;

  virtual int32_t SpeakerMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetSpeakerMute(bool enable) = 0;
  virtual int32_t SpeakerMute(bool* enabled) const = 0;
  virtual int32_t MicrophoneMuteIsAvailable(bool* available) = 0;
  virtual int32_t SetMicrophoneMute(bool enable) = 0;
  virtual int32_t MicrophoneMute(bool* enabled) const = 0;

  virtual int32_t StereoPlayoutIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoPlayout(bool enable) = 0;
  virtual int32_t StereoPlayout(bool* enabled) const = 0;
  virtual int32_t StereoRecordingIsAvailable(bool* available) const = 0;
  virtual int32_t SetStereoRecording(bool enable) = 0;
  virtual int32_t StereoRecording(bool* enabled) const = 0;

  virtual int32_t PlayoutDelay(uint16_t* delay_ms) const = 0;

  // Each ...IsAvailable query pairs with the Enable call of the same suffix below.
  virtual bool BuiltInAECIsAvailable() const = 0;
  virtual bool BuiltInAGCIsAvailable() const = 0;
  virtual bool BuiltInNSIsAvailable() const = 0;
  virtual int32_t EnableBuiltInAEC(bool enable) = 0;
  virtual int32_t EnableBuiltInAGC(bool enable) = 0;
  virtual int32_t EnableBuiltInNS(bool enable) = 0;

 protected:
  // Protected, so the module cannot be deleted directly; it goes away only through its reference
  // count.
  ~AudioDeviceModule() override = default;
};

}  // namespace webrtc
