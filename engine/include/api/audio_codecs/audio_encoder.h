#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace webrtc {

// Encodes 16-bit interleaved PCM, fed in 10 ms blocks at SampleRateHz(), into packets.
// Used on one thread.
class AudioEncoder {
 public:
  struct EncodedInfo {
    // Bytes appended to the output by this call; 0 while a packet is still being gathered.
    size_t encoded_bytes = 0;
    // RTP timestamp of the packet's first sample (at RtpTimestampRateHz()).
    uint32_t encoded_timestamp = 0;
    int payload_type = 0;
    bool send_even_if_empty = false;
    bool speech = true;
  };

  AudioEncoder() = default;
  AudioEncoder(const AudioEncoder&) = delete;
  AudioEncoder& operator=(const AudioEncoder&) = delete;
  virtual ~AudioEncoder() = default;

  virtual int SampleRateHz() const = 0;
  virtual size_t NumChannels() const = 0;
  virtual int RtpTimestampRateHz() const { return SampleRateHz(); }

  // 10 ms blocks that make one packet.
  virtual size_t Num10MsFramesInNextPacket() const = 0;
  virtual size_t Max10MsFramesInAPacket() const = 0;
  virtual int GetTargetBitrate() const = 0;

  // Takes exactly 10 ms of audio (SampleRateHz() / 100 * NumChannels() samples); a block of
  // another size is refused (nothing encoded). When a packet is complete its bytes are
  // appended to encoded. rtp_timestamp is the timestamp of this block's first sample.
  EncodedInfo Encode(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                     std::vector<uint8_t>* encoded);

  // Drops any partly gathered packet.
  virtual void Reset() = 0;

  // In-band forward error correction; false when the codec has none.
  virtual bool SetFec(bool /*enable*/) { return false; }
  virtual bool SetDtx(bool /*enable*/) { return false; }
  // Expected packet loss 0..1, for codecs that adapt their FEC to it.
  virtual void OnReceivedUplinkPacketLossFraction(float /*uplink_packet_loss_fraction*/) {}
  virtual void OnReceivedUplinkBandwidth(int /*target_audio_bitrate_bps*/,
                                         std::optional<int64_t> /*bwe_period_ms*/) {}

 protected:
  virtual EncodedInfo EncodeImpl(uint32_t rtp_timestamp, std::span<const int16_t> audio,
                                 std::vector<uint8_t>* encoded) = 0;
};

}  // namespace webrtc
