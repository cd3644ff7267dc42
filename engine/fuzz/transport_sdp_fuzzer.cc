// Whatever offer the shared transport agrees to answer, its readers cope with
// and its answer parses, keeps the offer's sections and names only offered
// formats.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pc/transport_path/transport_sdp.h"

namespace {

using webrtc::SdpVideoFormat;
using webrtc::internal::NegotiatedCodec;
using webrtc::internal::SdpDocument;
using webrtc::internal::TransportLocalParameters;
using webrtc::internal::TransportSendTrack;

// Builds one send track per audio or video section whose codec the chooser accepts, numbering
// SSRCs in order: the media SSRC, then the RTX SSRC. Two usable sections get 1 and 2, then 3 and
// 4. A section with no chosen codec is skipped and takes no SSRC.
std::vector<TransportSendTrack> Tracks(const SdpDocument& offer) {
  static const std::vector<SdpVideoFormat> kEncoders = {SdpVideoFormat("VP8"),
                                                        SdpVideoFormat("H264")};
  std::vector<TransportSendTrack> tracks;
  uint32_t ssrc = 1;
  for (const auto& section : offer.media) {
    std::optional<NegotiatedCodec> codec;
    if (section.media == "video")
      codec = webrtc::internal::ChooseVideoSendCodec(section, kEncoders);
    if (section.media == "audio")
      codec = webrtc::internal::ChooseAudioCodec(section);
    if (!codec)
      continue;
    TransportSendTrack track;
    track.mid = section.Mid();
    track.codec = *codec;
    track.ssrc = ssrc++;
    // Whatever the offer's first format is: the builder checks it is RTX of
    // the codec.
    track.rtx_payload_type = std::atoi(section.formats.front().c_str());
    track.rtx_ssrc = ssrc++;
    tracks.push_back(std::move(track));
  }
  return tracks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024)
    return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto offer = SdpDocument::Parse(text, nullptr);
  if (!offer)
    return 0;
  // The reader runs before the refusal is acted on, so offers the transport refuses still go
  // through it; its result is dropped.
  const auto refusal = webrtc::internal::WhyTransportCannotAnswer(*offer);
  (void)webrtc::internal::ReadTransportOffer(*offer);
  if (refusal)
    return 0;
  // Fixed local values: only the offer varies the answer.
  TransportLocalParameters local;
  local.session_id = "1";
  local.ice_ufrag = "ufrag";
  local.ice_pwd = "password";
  local.fingerprint_algorithm = "sha-256";
  local.fingerprint = "AB:CD";
  local.cname = "cname";
  local.candidates = {{"127.0.0.1", 5000}};
  const std::string answer_text =
      webrtc::internal::BuildTransportAnswer(*offer, local, Tracks(*offer));
  const auto answer = SdpDocument::Parse(answer_text, nullptr);
  // The answer must parse and keep one section per offered section; a trap ends the process so the
  // fuzzer keeps the input.
  if (!answer || answer->media.size() != offer->media.size())
    __builtin_trap();
  for (size_t i = 0; i < answer->media.size(); ++i) {
    const auto& asked = offer->media[i];
    const auto& given = answer->media[i];
    // Sections pair up by position and must agree on media kind and mid.
    if (given.media != asked.media || given.Mid() != asked.Mid())
      __builtin_trap();
    // Only audio and video sections have their payload types checked.
    if (given.media != "audio" && given.media != "video")
      continue;
    // Payload types compare as numbers: an offer may write "096".
    for (const std::string& format : given.formats) {
      // A format that is not a number reads as 0, so it matches any offered format that also reads
      // as 0.
      const int pt = std::atoi(format.c_str());
      if (std::none_of(asked.formats.begin(), asked.formats.end(),
                       [pt](const std::string& f) {
                         return std::atoi(f.c_str()) == pt;
                       })) {
        __builtin_trap();
      }
    }
  }
  return 0;
}
