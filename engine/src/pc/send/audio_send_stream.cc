/*
 * Encodes the audio of one source once and fans each Opus packet out to every registered output.
 * AddOutput and RemoveOutput edit the output list under the mutex that OnData also holds. OnData
 * resamples each block into pending_, which is 48 kHz interleaved stereo. EncodeAvailable then
 * cuts pending_ into 20 ms frames and hands each encoded packet to Emit. Emit delivers the packet
 * to every output: an appsrc gets a GstBuffer, and a sink gets a shared payload with its own RTP
 * timestamp.
 */
#include "pc/send/audio_send_stream.h"

#include <gst/app/gstappsrc.h>
#include <opus/opus.h>

#include <array>

#include "rtc_base/logging.h"

namespace webrtc::internal {
namespace {

constexpr int kOpusRate = 48000;
constexpr int kChannels = 2;
constexpr size_t kFrameSamples = 960;  // 20 ms at 48 kHz
constexpr size_t kMaxPacketBytes = 1500;
constexpr size_t kMaxPending = kFrameSamples * kChannels * 10;  // 200 ms

OpusEncoder* MakeEncoder() {
  int error = OPUS_OK;
  OpusEncoder* encoder =
      opus_encoder_create(kOpusRate, kChannels, OPUS_APPLICATION_AUDIO, &error);
  if (error != OPUS_OK) {
    RTC_LOG(LS_ERROR) << "Cannot create the Opus encoder: "
                      << opus_strerror(error);
    return nullptr;
  }
  // In-band FEC lets a receiver rebuild a lost packet from the one after it.
  opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
  return encoder;
}

}  // namespace

// If encoder creation fails, encoder_ stays null and OnData drops all audio; unique_ptr never
// calls the deleter on null.
AudioSendStream::AudioSendStream()
    : encoder_(MakeEncoder(), &opus_encoder_destroy) {}

AudioSendStream::~AudioSendStream() = default;

AudioSendStream::OutputId AudioSendStream::AddOutput(
    gst::GRef<GstElement> appsrc) {
  MutexLock lock(&mutex_);
  Output output;
  output.id = next_output_id_++;
  output.appsrc = std::move(appsrc);
  outputs_.push_back(std::move(output));
  return outputs_.back().id;
}

AudioSendStream::OutputId AudioSendStream::AddOutput(
    PacketSink sink,
    uint32_t first_rtp_timestamp) {
  MutexLock lock(&mutex_);
  Output output;
  output.id = next_output_id_++;
  output.sink = std::move(sink);
  // The offset is computed with unsigned wraparound, so rtp_timestamp_ + offset equals
  // first_rtp_timestamp for the next packet Emit sends. For example, if rtp_timestamp_ is 9600 and
  // first_rtp_timestamp is 1000, the offset is 1000 - 9600 mod 2^32, and the next packet carries
  // 1000.
  output.rtp_timestamp_offset = first_rtp_timestamp - rtp_timestamp_;
  outputs_.push_back(std::move(output));
  return outputs_.back().id;
}

void AudioSendStream::RemoveOutput(OutputId id) {
  MutexLock lock(&mutex_);
  std::erase_if(outputs_, [id](const Output& output) { return output.id == id; });
  // Nothing stale for whoever comes next.
  if (outputs_.empty())
    pending_.clear();
}

void AudioSendStream::OnData(const void* audio_data,
                             int bits_per_sample,
                             int sample_rate,
                             size_t number_of_channels,
                             size_t number_of_frames) {
  // Only 16-bit PCM is accepted; any other block is dropped silently.
  if (bits_per_sample != 16 || sample_rate <= 0 || number_of_channels == 0 ||
      number_of_frames == 0 || !audio_data)
    return;
  MutexLock lock(&mutex_);
  if (!encoder_ || outputs_.empty())
    return;
  Resample(static_cast<const int16_t*>(audio_data), sample_rate,
           number_of_channels, number_of_frames);
  EncodeAvailable();
}

void AudioSendStream::Resample(const int16_t* samples,
                               int sample_rate,
                               size_t number_of_channels,
                               size_t number_of_frames) {
  // A rate change restarts the fractional position so that phase from the old rate does not carry
  // over.
  if (sample_rate != input_rate_) {
    input_rate_ = sample_rate;
    resample_position_ = 0.0;
  }
  // Linear interpolation from the input rate to 48 kHz; mono is copied to both
  // channels and channels beyond the second are dropped.
  const double step = static_cast<double>(sample_rate) / kOpusRate;
  // Clamping the index to the last channel makes mono feed both outputs.
  const auto channel = [&](size_t frame, size_t index) {
    return samples[frame * number_of_channels +
                   std::min(index, number_of_channels - 1)];
  };
  // For example, 16 kHz input gives a step of 1/3, so a 160-frame block yields 480 output frames
  // (960 samples) and leaves the position at 0.
  while (resample_position_ < static_cast<double>(number_of_frames)) {
    const double position = resample_position_;
    const auto whole =
        static_cast<long>(position);  // may be -1: between last block and this
    const double fraction = position - static_cast<double>(whole);
    for (size_t c = 0; c < kChannels; ++c) {
      const int16_t before = whole < 0 ? (c == 0 ? last_left_ : last_right_)
                                       : channel(static_cast<size_t>(whole), c);
      const size_t next = static_cast<size_t>(whole + 1);
      // Past the block's last frame the sample is held rather than read out of bounds.
      const int16_t after = next < number_of_frames ? channel(next, c) : before;
      pending_.push_back(
          static_cast<int16_t>(before + (after - before) * fraction));
    }
    resample_position_ += step;
  }
  // Only the fractional carry is kept, so the next block continues the same phase.
  resample_position_ -= static_cast<double>(number_of_frames);
  last_left_ = channel(number_of_frames - 1, 0);
  last_right_ = channel(number_of_frames - 1, 1);
  // At most 200 ms (19200 samples) are kept; the oldest audio is dropped first.
  if (pending_.size() > kMaxPending) {
    pending_.erase(pending_.begin(), pending_.end() - kMaxPending);
  }
}

void AudioSendStream::EncodeAvailable() {
  std::array<unsigned char, kMaxPacketBytes> packet;
  // Each packet consumes 960 stereo frames, so two 10 ms blocks at 48 kHz make one packet.
  while (pending_.size() >= kFrameSamples * kChannels) {
    const opus_int32 length = opus_encode(
        encoder_.get(), pending_.data(), static_cast<int>(kFrameSamples),
        packet.data(), static_cast<opus_int32>(packet.size()));
    pending_.erase(pending_.begin(),
                   pending_.begin() + kFrameSamples * kChannels);
    if (length > 0)
      Emit(packet.data(), static_cast<size_t>(length));
    // The clock runs on through a packet the encoder could not make.
    rtp_timestamp_ += static_cast<uint32_t>(kFrameSamples);
  }
}

void AudioSendStream::Emit(const unsigned char* packet, size_t length) {
  // One buffer and one payload for all the outputs.
  GstBuffer* buffer = nullptr;
  SharedRtpPayloads payloads;
  for (const Output& output : outputs_) {
    if (output.sink) {
      if (!payloads) {
        auto made = std::make_shared<std::vector<RtpPayload>>(1);
        made->front().bytes.assign(packet, packet + length);
        payloads = std::move(made);
      }
      // This call happens with mutex_ held, which is why sinks must not block.
      output.sink(payloads, rtp_timestamp_ + output.rtp_timestamp_offset);
      continue;
    }
    if (!buffer) {
      buffer = gst_buffer_new_memdup(packet, length);
      GST_BUFFER_DURATION(buffer) = 20 * GST_MSECOND;
    }
    // gst_app_src_push_buffer takes ownership of one reference, so each output gets its own ref,
    // and the creation reference is dropped after the loop.
    gst_app_src_push_buffer(GST_APP_SRC(output.appsrc.get()),
                            gst_buffer_ref(buffer));
  }
  if (buffer)
    gst_buffer_unref(buffer);
}

}  // namespace webrtc::internal
