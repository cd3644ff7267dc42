/*
 * Picks codecs from a remote offer's media section, builds this side's own offered codecs, and
 * turns a NegotiatedCodec into GStreamer caps and element descriptions. Names are compared
 * case-insensitively and stored in one canonical spelling, so later checks such as codec.name ==
 * "H264" also work for an offered "h264". When every supported video format is a parameterless
 * H264/H265 entry and an encoded stream is given, the send codec follows that stream rather than
 * the supported list. The payloader, depayloader and RtpCaps strings all take the payload type
 * from the same NegotiatedCodec.
 */
#include "pc/codec_selection.h"

#include <algorithm>
#include <cctype>

#include "api/video_codecs/h264_profile_level_id.h"

namespace webrtc::internal {
namespace {

// Payload types used when this side writes the offer; in an answer the offerer's numbers are kept.
constexpr int kOfferVideoPayloadType = 96;
constexpr int kOfferAudioPayloadType = 111;

// The size check comes first, so std::equal never reads past the end of b.
bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Returns the fixed spelling for known names, for example "h264" becomes "H264" and "OPUS" becomes
// "opus". Any other name is returned unchanged.
std::string CanonicalName(const std::string& name) {
  for (const char* known : {"VP8", "VP9", "H264", "H265", "AV1"}) {
    if (EqualsIgnoreCase(name, known))
      return known;
  }
  if (EqualsIgnoreCase(name, "opus"))
    return "opus";
  return name;
}

// An H264 or H265 format with no parameters counts as pass-through. IsPassThroughFactory requires
// every supported format to be one.
bool IsPassThroughFormat(const SdpVideoFormat& format) {
  return (EqualsIgnoreCase(format.name, "H264") ||
          EqualsIgnoreCase(format.name, "H265")) &&
         format.parameters.empty();
}

NegotiatedCodec FromSdp(const SdpCodec& codec, MediaKind kind) {
  NegotiatedCodec negotiated;
  negotiated.kind = kind;
  negotiated.name = CanonicalName(codec.name);
  negotiated.payload_type = codec.payload_type;
  negotiated.clock_rate = codec.clock_rate;
  negotiated.channels = codec.channels;
  negotiated.parameters = codec.parameters;
  negotiated.feedback = codec.feedback;
  return negotiated;
}

// Pass-through formats match on name plus the packetization rule below. Any other format defers to
// SdpVideoFormat::IsSameCodec, which can also compare codec parameters.
bool Matches(const SdpCodec& offered, const SdpVideoFormat& format) {
  if (!EqualsIgnoreCase(offered.name, format.name))
    return false;
  if (IsPassThroughFormat(format)) {
    // Any H.265 entry; an H.264 one whose packetizer can fragment units larger
    // than a packet (RFC 6184 non-interleaved mode).
    if (EqualsIgnoreCase(format.name, "H265"))
      return true;
    // An entry without packetization-mode falls back to the RFC 6184 default of 0, so it does not
    // match.
    auto mode = offered.parameters.find("packetization-mode");
    return mode != offered.parameters.end() && mode->second == "1";
  }
  return SdpVideoFormat(offered.name, offered.parameters).IsSameCodec(format);
}

bool HasFeedback(const NegotiatedCodec& codec, const std::string& feedback) {
  return std::find(codec.feedback.begin(), codec.feedback.end(), feedback) !=
         codec.feedback.end();
}

// An rtx entry belongs to a media codec when its apt parameter names that payload type, for
// example apt=96 for VP8 at 96. The comparison is textual.
bool OffersRtxFor(const SdpMediaSection& offer, int payload_type) {
  for (const SdpCodec& codec : offer.Codecs()) {
    if (!EqualsIgnoreCase(codec.name, "rtx"))
      continue;
    auto apt = codec.parameters.find("apt");
    if (apt != codec.parameters.end() && apt->second == std::to_string(payload_type))
      return true;
  }
  return false;
}

}  // namespace

// An empty list is not pass-through, so an empty factory goes through the normal search and finds
// nothing.
bool IsPassThroughFactory(const std::vector<SdpVideoFormat>& supported) {
  return !supported.empty() &&
         std::all_of(supported.begin(), supported.end(), IsPassThroughFormat);
}

// AV1 is canonicalised but is not in this list, so it is never chosen, received or offered.
bool IsPacketizable(const std::string& name) {
  const std::string canonical = CanonicalName(name);
  return canonical == "VP8" || canonical == "VP9" || canonical == "H264" ||
         canonical == "H265" || canonical == "opus";
}

namespace {

// Among the offered entries of the stream's codec that can carry it
// (packetization-mode=1 for H264), the first of the stream's H264 profile, or
// else the first.
std::optional<NegotiatedCodec> ChooseForStream(const SdpMediaSection& offer,
                                               const EncodedStreamInfo& stream) {
  // format has no parameters, so for H264/H265 Matches takes its pass-through branch. Other names
  // go to IsSameCodec.
  const SdpVideoFormat format(stream.codec_name);
  std::optional<H264ProfileLevelId> stream_profile;
  if (stream.h264_profile_level_id) {
    stream_profile =
        ParseH264ProfileLevelId(stream.h264_profile_level_id->c_str());
  }
  std::optional<NegotiatedCodec> first;
  for (const SdpCodec& offered : offer.Codecs()) {
    if (!Matches(offered, format))
      continue;
    NegotiatedCodec codec = FromSdp(offered, MediaKind::kVideo);
    // Non-H264 streams, and H264 without a parsable stream profile, take the first matching entry.
    if (codec.name != "H264" || !stream_profile)
      return codec;
    const std::optional<H264ProfileLevelId> offered_profile =
        ParseSdpForH264ProfileLevelId(offered.parameters);
    // Only the profile must agree; the level is then replaced with the stream's own
    // profile-level-id.
    if (offered_profile && offered_profile->profile == stream_profile->profile) {
      // The answer describes what is really sent, level included.
      codec.parameters["profile-level-id"] = *stream.h264_profile_level_id;
      return codec;
    }
    // Keeps the first H264 entry of another profile as a fallback in case no entry has the
    // stream's profile.
    if (!first)
      first = std::move(codec);
  }
  return first;
}

}  // namespace

std::optional<NegotiatedCodec> ChooseVideoSendCodec(
    const SdpMediaSection& offer,
    const std::vector<SdpVideoFormat>& supported,
    const std::optional<EncodedStreamInfo>& stream) {
  // The pass-through path sets no retransmission flag here.
  if (stream && IsPassThroughFactory(supported))
    return ChooseForStream(offer, *stream);
  // The outer loop runs in offer order, so the offerer's preference wins over the order of the
  // local list.
  for (const SdpCodec& offered : offer.Codecs()) {
    if (!IsPacketizable(offered.name))
      continue;
    for (const SdpVideoFormat& format : supported) {
      if (!Matches(offered, format))
        continue;
      NegotiatedCodec codec = FromSdp(offered, MediaKind::kVideo);
      // Retransmission needs both NACK feedback on this codec and an rtx entry in the offer whose
      // apt points at it.
      codec.retransmission =
          HasFeedback(codec, "nack") && OffersRtxFor(offer, codec.payload_type);
      return codec;
    }
  }
  return std::nullopt;
}

// The first opus entry at 48 kHz wins. channels is forced to 2 whatever the offer said, matching
// the 48 kHz stereo the send path encodes.
std::optional<NegotiatedCodec> ChooseAudioCodec(const SdpMediaSection& offer) {
  for (const SdpCodec& offered : offer.Codecs()) {
    if (EqualsIgnoreCase(offered.name, "opus") && offered.clock_rate == 48000) {
      NegotiatedCodec codec = FromSdp(offered, MediaKind::kAudio);
      codec.channels = 2;
      return codec;
    }
  }
  return std::nullopt;
}

// Unlike the send side, this matches on name alone. Every packetizable offered entry with a
// supported format of that name is kept, in offer order and with its payload type.
std::vector<NegotiatedCodec> ChooseVideoReceiveCodecs(
    const SdpMediaSection& offer,
    const std::vector<SdpVideoFormat>& supported) {
  std::vector<NegotiatedCodec> codecs;
  for (const SdpCodec& offered : offer.Codecs()) {
    if (!IsPacketizable(offered.name))
      continue;
    const bool decodable = std::any_of(
        supported.begin(), supported.end(),
        [&](const auto& f) { return EqualsIgnoreCase(f.name, offered.name); });
    if (decodable)
      codecs.push_back(FromSdp(offered, MediaKind::kVideo));
  }
  return codecs;
}

// Returns at most one codec: the first packetizable supported format. When forwarding, it is
// limited to the stream's codec.
std::optional<NegotiatedCodec> OfferedVideoCodec(
    const std::vector<SdpVideoFormat>& supported,
    const std::optional<EncodedStreamInfo>& stream) {
  const bool forwarded = stream && IsPassThroughFactory(supported);
  for (const SdpVideoFormat& format : supported) {
    if (!IsPacketizable(format.name))
      continue;
    if (forwarded && !EqualsIgnoreCase(format.name, stream->codec_name))
      continue;
    NegotiatedCodec codec;
    codec.kind = MediaKind::kVideo;
    codec.name = CanonicalName(format.name);
    codec.payload_type = kOfferVideoPayloadType;
    codec.parameters = format.parameters;
    if (codec.name == "H264") {
      // The stream's profile-level-id is set first so the try_emplace below keeps it. Otherwise
      // the default is used. packetization-mode is then forced to 1, the mode Matches requires of
      // H264.
      if (forwarded && stream->h264_profile_level_id)
        codec.parameters["profile-level-id"] = *stream->h264_profile_level_id;
      codec.parameters.try_emplace("profile-level-id", "42e01f");
      codec.parameters["packetization-mode"] = "1";
      codec.parameters.try_emplace("level-asymmetry-allowed", "1");
    }
    codec.feedback = {"nack", "nack pli", "ccm fir"};
    codec.retransmission = true;
    return codec;
  }
  return std::nullopt;
}

// Fixed Opus offer at payload type 111, 48 kHz stereo, with in-band FEC requested.
NegotiatedCodec OfferedAudioCodec() {
  NegotiatedCodec codec;
  codec.kind = MediaKind::kAudio;
  codec.name = "opus";
  codec.payload_type = kOfferAudioPayloadType;
  codec.clock_rate = 48000;
  codec.channels = 2;
  codec.parameters = {{"minptime", "10"}, {"useinbandfec", "1"}};
  return codec;
}

// Any name not listed, opus included, gets the Opus caps.
std::string EncodedCaps(const NegotiatedCodec& codec) {
  if (codec.name == "VP8")
    return "video/x-vp8";
  if (codec.name == "VP9")
    return "video/x-vp9";
  if (codec.name == "H264")
    return "video/x-h264,stream-format=byte-stream,alignment=au";
  if (codec.name == "H265")
    return "video/x-h265,stream-format=byte-stream,alignment=au";
  return "audio/x-opus,rate=48000,channels=2,channel-mapping-family=0";
}

// Every payloader caps packets at 1200 bytes. The payload type comes from the codec, so it agrees
// with RtpCaps.
std::string PayloaderDescription(const NegotiatedCodec& codec) {
  const std::string pt = " pt=" + std::to_string(codec.payload_type);
  if (codec.name == "VP8")
    return "rtpvp8pay mtu=1200 picture-id-mode=15-bit" + pt;
  if (codec.name == "VP9")
    return "rtpvp9pay mtu=1200 picture-id-mode=15-bit" + pt;
  // config-interval=-1 makes the payloader send parameter sets with every key frame.
  if (codec.name == "H264") {
    return "rtph264pay mtu=1200 config-interval=-1 "
           "aggregate-mode=zero-latency" +
           pt;
  }
  if (codec.name == "H265")
    return "rtph265pay mtu=1200 config-interval=-1" + pt;
  return "rtpopuspay mtu=1200" + pt;
}

std::string DepayloaderDescription(const NegotiatedCodec& codec) {
  // On a loss the depayloader waits for a key frame and asks the sender for one
  // (RTCP PLI).
  constexpr const char* kRepair =
      " request-keyframe=true wait-for-keyframe=true";
  if (codec.name == "VP8")
    return std::string("rtpvp8depay") + kRepair;
  if (codec.name == "VP9")
    return std::string("rtpvp9depay") + kRepair;
  if (codec.name == "H264") {
    return std::string("rtph264depay") + kRepair +
           " ! video/x-h264,stream-format=byte-stream,alignment=au";
  }
  // Unlike the other video depayloaders, the H265 one is built without the key-frame repair
  // options.
  if (codec.name == "H265") {
    return "rtph265depay ! video/x-h265,stream-format=byte-stream,alignment=au";
  }
  return "rtpopusdepay";
}

// For example, opus at 111 gives
// "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111,encoding-params=(string)2"
// followed by its parameters, such as ",useinbandfec=(string)1". Video always uses a 90 kHz clock
// and its canonical name.
std::string RtpCaps(const NegotiatedCodec& codec) {
  const bool video = codec.kind == MediaKind::kVideo;
  std::string caps =
      std::string("application/x-rtp,media=") + (video ? "video" : "audio") +
      ",encoding-name=" + (video ? codec.name : std::string("OPUS")) +
      ",clock-rate=" + std::to_string(video ? 90000 : 48000) +
      ",payload=" + std::to_string(codec.payload_type);
  if (!video)
    caps += ",encoding-params=(string)2";
  for (const auto& [name, value] : codec.parameters) {
    // Caps field names cannot hold every fmtp name; skip the odd ones.
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](unsigned char c) {
          return std::isalnum(c) || c == '-' || c == '_';
        })) {
      continue;
    }
    // Values containing separators, quotes, backslashes or spaces would break the caps string, so
    // they are dropped.
    if (value.find_first_of(",;\"\\ ") != std::string::npos)
      continue;
    // webrtcbin writes this one for H.264 itself.
    if (name == "level-asymmetry-allowed")
      continue;
    caps += "," + name + "=(string)" + value;
  }
  // Each SDP rtcp-fb entry maps to its caps flag. Audio gets no feedback flags.
  if (video) {
    if (HasFeedback(codec, "nack"))
      caps += ",rtcp-fb-nack=(boolean)true";
    if (HasFeedback(codec, "nack pli"))
      caps += ",rtcp-fb-nack-pli=(boolean)true";
    if (HasFeedback(codec, "ccm fir"))
      caps += ",rtcp-fb-ccm-fir=(boolean)true";
  }
  return caps;
}

}  // namespace webrtc::internal
