#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "api/media_stream_interface.h"
#include "gst/gst_ref.h"
#include "rtc_base/synchronization/mutex.h"

struct OpusEncoder;

namespace webrtc::internal {

// Sends the audio of one track: 10 ms blocks of 16-bit PCM at any rate and
// channel count are converted to 48 kHz stereo, encoded to 20 ms Opus packets
// (RFC 7587) and pushed to the branch's appsrc, or handed to a packet sink
// with its RTP timestamp (48 kHz). OnData runs on the source's thread and
// never blocks.
class AudioSendStream : public AudioTrackSinkInterface {
 public:
  // Called on the source's thread, with the stream's mutex held: it must only
  // keep or post the packet.
  using PacketSink =
      std::function<void(std::vector<uint8_t> packet, uint32_t rtp_timestamp)>;

  explicit AudioSendStream(gst::GRef<GstElement> appsrc);
  // `first_rtp_timestamp` should be random (RFC 3550).
  AudioSendStream(PacketSink sink, uint32_t first_rtp_timestamp);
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

  void Emit(const unsigned char* packet, size_t length)
      RTC_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const gst::GRef<GstElement> appsrc_;
  const PacketSink sink_;
  Mutex mutex_;
  std::unique_ptr<OpusEncoder, void (*)(OpusEncoder*)> encoder_
      RTC_GUARDED_BY(mutex_);
  std::vector<int16_t> pending_
      RTC_GUARDED_BY(mutex_);  // 48 kHz stereo, interleaved
  double resample_position_ RTC_GUARDED_BY(mutex_) = 0.0;
  int input_rate_ RTC_GUARDED_BY(mutex_) = 0;
  int16_t last_left_ RTC_GUARDED_BY(mutex_) = 0;
  int16_t last_right_ RTC_GUARDED_BY(mutex_) = 0;
  uint32_t rtp_timestamp_ RTC_GUARDED_BY(mutex_) = 0;
};

}  // namespace webrtc::internal
