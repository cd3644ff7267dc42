#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "api/media_stream_interface.h"
#include "gst/gst_ref.h"
#include "rtc_base/synchronization/mutex.h"
#include "rtp/rtp_packetizer.h"

struct OpusEncoder;

namespace webrtc::internal {

// Sends the audio of one source to every connection that sends it: 10 ms
// blocks of 16-bit PCM at any rate and channel count are converted to 48 kHz
// stereo and encoded once to 20 ms Opus packets (RFC 7587), and each packet
// goes to every output: pushed to a webrtcbin branch's appsrc, or handed with
// its RTP timestamp (48 kHz) to a packet sink of the shared transport. OnData
// runs on the source's thread and never blocks; with no output it encodes
// nothing.
class AudioSendStream : public AudioTrackSinkInterface {
 public:
  // Called on the source's thread, with the stream's mutex held: it must only
  // keep or post the packet, which is one payload shared by every sink.
  using PacketSink =
      std::function<void(SharedRtpPayloads packet, uint32_t rtp_timestamp)>;
  using OutputId = uint64_t;

  AudioSendStream();
  ~AudioSendStream() override;
  AudioSendStream(const AudioSendStream&) = delete;
  AudioSendStream& operator=(const AudioSendStream&) = delete;

  // Any thread.
  OutputId AddOutput(gst::GRef<GstElement> appsrc);
  // The sink's first packet has `first_rtp_timestamp`, which should be
  // random (RFC 3550); its clock counts on from there.
  OutputId AddOutput(PacketSink sink, uint32_t first_rtp_timestamp);
  // Once it returns, the output is not called again.
  void RemoveOutput(OutputId id);

  void OnData(const void* audio_data,
              int bits_per_sample,
              int sample_rate,
              size_t number_of_channels,
              size_t number_of_frames) override;
  int NumPreferredChannels() const override { return 2; }

 private:
  // Either an appsrc or a packet sink.
  struct Output {
    OutputId id = 0;
    gst::GRef<GstElement> appsrc;
    PacketSink sink;
    uint32_t rtp_timestamp_offset = 0;  // from the stream's clock
  };

  void Resample(const int16_t* samples,
                int sample_rate,
                size_t number_of_channels,
                size_t number_of_frames) RTC_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void EncodeAvailable() RTC_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void Emit(const unsigned char* packet, size_t length)
      RTC_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  Mutex mutex_;
  std::vector<Output> outputs_ RTC_GUARDED_BY(mutex_);
  OutputId next_output_id_ RTC_GUARDED_BY(mutex_) = 1;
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
