/*
 * Describes audio codecs for negotiation. SdpAudioFormat holds the SDP name, clock rate, channel
 * count and fmtp parameters. AudioCodecInfo says what an encoder made for that format will do.
 * AudioCodecSpec pairs the two, in the form the factories list them.
 */
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace webrtc {

// An audio codec as SDP names it: "opus"/48000/2 with fmtp parameters.
struct SdpAudioFormat {
  using Parameters = std::map<std::string, std::string>;

  SdpAudioFormat(const std::string& name, int clockrate_hz, size_t num_channels);
  SdpAudioFormat(const std::string& name, int clockrate_hz, size_t num_channels,
                 const Parameters& param);
  SdpAudioFormat(const SdpAudioFormat&);
  SdpAudioFormat(SdpAudioFormat&&);
  SdpAudioFormat& operator=(const SdpAudioFormat&);
  SdpAudioFormat& operator=(SdpAudioFormat&&);
  ~SdpAudioFormat();

  // Same name (case-insensitive), clock rate and channel count; parameters are not compared.
  bool Matches(const SdpAudioFormat& o) const;

  std::string ToString() const;

  friend bool operator==(const SdpAudioFormat& a, const SdpAudioFormat& b);
  friend bool operator!=(const SdpAudioFormat& a, const SdpAudioFormat& b) { return !(a == b); }

  std::string name;
  int clockrate_hz;
  size_t num_channels;
  Parameters parameters;
};

// What an encoder made for a format will do.
struct AudioCodecInfo {
  // Single-bitrate form that sets the default, minimum and maximum to the same value; for example,
  // (8000, 1, 64000) gives 64000 for all three.
  AudioCodecInfo(int rate_hz, size_t channels, int bitrate_bps)
      : AudioCodecInfo(rate_hz, channels, bitrate_bps, bitrate_bps, bitrate_bps) {}
  AudioCodecInfo(int rate_hz, size_t channels, int default_bps, int min_bps, int max_bps)
      : sample_rate_hz(rate_hz),
        num_channels(channels),
        default_bitrate_bps(default_bps),
        min_bitrate_bps(min_bps),
        max_bitrate_bps(max_bps) {}
  // The defaulted comparison checks all seven fields, the two flags included.
  bool operator==(const AudioCodecInfo&) const = default;

  int sample_rate_hz;
  size_t num_channels;
  int default_bitrate_bps;
  int min_bitrate_bps;
  int max_bitrate_bps;
  // Neither constructor sets these two flags, so they keep these defaults until assigned.
  bool allow_comfort_noise = true;
  bool supports_network_adaption = false;
};

struct AudioCodecSpec {
  // Relies on SdpAudioFormat's declared operator== and on AudioCodecInfo's member-wise comparison.
  bool operator==(const AudioCodecSpec&) const = default;
  SdpAudioFormat format;
  AudioCodecInfo info;
};

}  // namespace webrtc
