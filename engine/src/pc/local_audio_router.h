#pragma once

#include <vector>

#include "modules/audio_device/include/audio_device.h"
#include "pc/audio_track.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtc_base/thread.h"

namespace webrtc::internal {

// Hands what the audio device module records to the audio sources made by
// CreateAudioSource, and only to them (never into other audio tracks).
// Recording runs while one of these sources has a sink (a sending track) and
// the module is initialised. Thread-safe; the module calls in on its own
// thread.
class LocalAudioRouter : public rtc::RefCountInterface, public AudioTransport {
 public:
  LocalAudioRouter(rtc::scoped_refptr<AudioDeviceModule> adm,
                   rtc::Thread* worker_thread);
  ~LocalAudioRouter() override;

  rtc::scoped_refptr<AudioSourceInterface> CreateSource();

  int32_t RecordedDataIsAvailable(const void* audio_samples,
                                  size_t samples_per_channel,
                                  size_t bytes_per_sample,
                                  size_t channels,
                                  uint32_t samples_per_second,
                                  uint32_t total_delay_ms,
                                  int32_t clock_drift,
                                  uint32_t current_mic_level,
                                  bool key_pressed,
                                  uint32_t& new_mic_level) override;
  int32_t NeedMorePlayData(size_t samples_per_channel,
                           size_t bytes_per_sample,
                           size_t channels,
                           uint32_t samples_per_second,
                           void* audio_samples,
                           size_t& samples_out,
                           int64_t* elapsed_time_ms,
                           int64_t* ntp_time_ms) override;

 private:
  class Source;
  void Remove(Source* source);
  // Starts or stops recording on the worker thread, as the sources' sinks ask.
  void UpdateRecording();

  const rtc::scoped_refptr<AudioDeviceModule> adm_;
  rtc::Thread* const worker_thread_;
  Mutex mutex_;
  std::vector<Source*> sources_ RTC_GUARDED_BY(mutex_);
};

}  // namespace webrtc::internal
