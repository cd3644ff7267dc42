// The shared transport's own offer, and the checks of the answer to it.

#include "pc/transport_path/transport_sdp.h"
#include "pc/transport_path/transport_sdp_reading.h"
#include "pc/transport_path/transport_sdp_writing.h"

namespace webrtc::internal {
namespace {

// The peer answers and takes the DTLS role it likes.
constexpr std::string_view kOfferSetup = "actpass";

// Built from the negotiated codec alone: rtcp-rsize is always offered, every codec feedback kind
// is listed, and an RTX format named rtx takes the codec's clock rate.
SendingSectionText OfferedSection(const TransportSendTrack& track) {
  const NegotiatedCodec& codec = track.codec;
  SendingSectionText text;
  text.media = codec.kind == MediaKind::kAudio ? "audio" : "video";
  text.mid = track.mid;
  text.rtcp_rsize = true;
  text.codec.payload_type = codec.payload_type;
  text.codec.name = codec.name;
  text.codec.clock_rate = codec.clock_rate;
  text.codec.channels = codec.channels;
  text.parameters = codec.parameters;
  text.feedback = codec.feedback;
  if (track.rtx_payload_type) {
    SdpCodec rtx;
    rtx.payload_type = *track.rtx_payload_type;
    rtx.name = "rtx";
    rtx.clock_rate = codec.clock_rate;
    text.rtx = rtx;
  }
  return text;
}

}  // namespace

std::string BuildTransportOffer(const TransportLocalParameters& local,
                                const std::vector<TransportSendTrack>& tracks,
                                const std::optional<std::string>& data_mid) {
  // The BUNDLE group lists the track mids in order, then the data mid, matching the order the
  // sections are written.
  std::vector<std::string> mids;
  for (const TransportSendTrack& track : tracks)
    mids.push_back(track.mid);
  if (data_mid)
    mids.push_back(*data_mid);
  SdpWriter out;
  WriteSessionLines(local, mids, out);
  bool candidates_written = false;
  // Candidates follow whichever section is written first, track or data; with neither there are
  // none.
  const auto write_candidates_once = [&] {
    if (!candidates_written)
      WriteCandidates(local, out);
    candidates_written = true;
  };
  for (const TransportSendTrack& track : tracks) {
    WriteSendingSection(OfferedSection(track), track, local, kOfferSetup, out);
    write_candidates_once();
  }
  if (data_mid) {
    // false: the data section is written without the DTLS/SCTP protocol form.
    WriteDataSection(*data_mid, false, local, kOfferSetup, out);
    write_candidates_once();
  }
  return out.Take();
}

std::optional<std::string> WhyTransportCannotTakeAnswer(
    const SdpDocument& offer,
    const SdpDocument& answer) {
  // The answer must mirror the offer section by section: same count, same kinds, and the same mid
  // wherever the answer keeps the section open.
  if (answer.media.size() != offer.media.size()) {
    return std::to_string(answer.media.size()) + " sections answer " +
           std::to_string(offer.media.size()) + " offered ones";
  }
  for (size_t i = 0; i < answer.media.size(); ++i) {
    const SdpMediaSection& answered = answer.media[i];
    if (answered.media != offer.media[i].media ||
        (!answered.IsRejected() && answered.Mid() != offer.media[i].Mid())) {
      return "section " + std::to_string(i) + " is not the offered one";
    }
  }
  // The answer meets the rules of an offer the transport answers.
  if (std::optional<std::string> problem = WhyTransportCannotAnswer(answer))
    return problem;
  // Reached only after WhyTransportCannotAnswer accepted the answer; actpass leaves the DTLS role
  // open, so the answer must pick active or passive.
  if (OfferAttribute(answer, *TaggedSection(answer), "setup") == "actpass")
    return "a=setup:actpass in an answer";
  return std::nullopt;
}

}  // namespace webrtc::internal
