#pragma once

#include <memory>
#include <vector>

#include "api/media_stream_interface.h"
#include "gst/gst_ref.h"
#include "rtc_base/synchronization/mutex.h"

struct OpusEncoder;

namespace webrtc::internal {

// Sends the audio of one track: 10 ms blocks of 16-bit PCM at any rate and
// channel count are converted to 48 kHz stereo, encoded to 20 ms Opus packets
// (RFC 7587) and pushed to the branch's appsrc. OnData runs on the source's
// thread and never blocks.
class AudioSendStream : public AudioTrackSinkInterface {
 public:
  explicit AudioSendStream(gst::GRef<GstElement> appsrc);
  ~AudioSendStream() override;
  AudioSendStream(const AudioSendStream&) = delete;
  AudioSendStream& operator=(const AudioSendStream&) = delete;

  void OnData(const void* audio_data,
              int bits_per_sample,
              int sample_rate,
              size_t number_of_channels,
              size_t number_of_frames) override;
  int NumPreferredChannels() const override { return 2; }

 private:
  void EncodeAvailable() RTC_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const gst::GRef<GstElement> appsrc_;
  Mutex mutex_;
  std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder_
      RTC_GUARDED_BY(mutex_);
  std::vector<int16_t> pending_
      RTC_GUARDED_BY(mutex_);  // 48 kHz stereo, interleaved
  double resample_position_ RTC_GUARDED_BY(mutex_) = 0.0;
  int input_rate_ RTC_GUARDED_BY(mutex_) = 0;
  int16_t last_left_ RTC_GUARDED_BY(mutex_) = 0;
  int16_t last_right_ RTC_GUARDED_BY(mutex_) = 0;
};

}  // namespace webrtc::internal
