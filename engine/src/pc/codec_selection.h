#pragma once

#include <optional>
#include <string>
#include <vector>

#include "api/video_codecs/sdp_video_format.h"
#include "pc/sdp_document.h"

namespace webrtc::internal {

enum class MediaKind { kAudio, kVideo };

// A codec chosen for one media section, with the payload type and parameters of
// that section.
struct NegotiatedCodec {
  MediaKind kind = MediaKind::kVideo;
  std::string name;  // "VP8", "VP9", "H264", "H265", "AV1" or "opus"
  int payload_type = -1;
  int clock_rate = 90000;
  int channels = 0;
  CodecParameterMap parameters;
  std::vector<std::string> feedback;
  // NACKs answered by retransmissions: the peer offered an RTX format for this
  // payload type (or the engine offers one itself).
  bool retransmission = false;

  // The format an encoder or decoder factory is asked for: the name and the
  // fmtp parameters.
  SdpVideoFormat VideoFormat() const {
    return SdpVideoFormat(name, parameters);
  }
};

// True when the factory offers H264/H265 without parameters: its encoders pass
// through what their source already encoded, whatever its profile.
bool IsPassThroughFactory(const std::vector<SdpVideoFormat>& supported);

// What the engine has learnt of an already encoded stream that it forwards,
// from its parameter sets.
struct EncodedStreamInfo {
  std::string codec_name;  // "H264", "H265"
  std::optional<std::string> h264_profile_level_id;  // "640028"
};

// The codecs the engine can carry over RTP (it has a payloader and a
// depayloader for them).
bool IsPacketizable(const std::string& name);

// The send codec for an offered media section: the first offered codec (in the
// offer's order) that the encoder factory supports. A factory format "H264" or
// "H265" without parameters (an encoder passing through what its source made)
// takes the first offered entry with packetization-mode=1, whose packetizer can
// fragment large NAL units. When such a factory's stream is known, only its
// codec is chosen (nothing when the peer does not offer it), and for H264 the
// entry of the stream's profile, answered with the stream's profile-level-id.
std::optional<NegotiatedCodec> ChooseVideoSendCodec(
    const SdpMediaSection& offer,
    const std::vector<SdpVideoFormat>& supported,
    const std::optional<EncodedStreamInfo>& stream = std::nullopt);
// Opus at 48 kHz (RFC 7587 always says "/48000/2").
std::optional<NegotiatedCodec> ChooseAudioCodec(const SdpMediaSection& offer);
// The offered video codecs the decoder factory can decode, in the offer's
// order.
std::vector<NegotiatedCodec> ChooseVideoReceiveCodecs(
    const SdpMediaSection& offer,
    const std::vector<SdpVideoFormat>& supported);

// The codec the engine offers itself for a sending track: the factory's first
// packetizable format, with a dynamic payload type of the engine's. A
// pass-through factory whose stream is known offers the stream's codec (and
// H264 profile).
std::optional<NegotiatedCodec> OfferedVideoCodec(
    const std::vector<SdpVideoFormat>& supported,
    const std::optional<EncodedStreamInfo>& stream = std::nullopt);
NegotiatedCodec OfferedAudioCodec();

// GStreamer descriptions of the send and receive chains of a codec.
std::string EncodedCaps(const NegotiatedCodec& codec);  // appsrc caps
std::string PayloaderDescription(
    const NegotiatedCodec& codec);  // "rtpvp8pay pt=96 ..."
std::string DepayloaderDescription(const NegotiatedCodec& codec);
// "application/x-rtp,media=video,encoding-name=VP8,..." for the transceiver's
// codec-preferences.
std::string RtpCaps(const NegotiatedCodec& codec);

}  // namespace webrtc::internal
