/*
 * Decides whether a peer's offer fits the shared transport and reads the transport facts out of
 * one that does. WhyTransportCannotAnswer runs CheckBundle first, then checks each open audio,
 * video or application section, then CheckTransport on the bundle's first section, and returns the
 * first problem found as text. ReadTransportOffer relies on that check having passed and pulls ICE
 * credentials, fingerprint, DTLS role, SCTP settings and offered candidates from the offer.
 */
#include "pc/transport_path/transport_sdp.h"

#include <algorithm>
#include <limits>
#include <set>

#include "pc/transport_path/transport_sdp_reading.h"

namespace webrtc::internal {
namespace {

constexpr std::string_view kRtpProtocol = "UDP/TLS/RTP/SAVPF";

bool IsAudioOrVideo(const SdpMediaSection& section) {
  return section.media == "audio" || section.media == "video";
}

// The peer has a track of its own in the section: it would send us media.
bool PeerSendsTrack(const SdpMediaSection& section) {
  const SdpDirection direction = section.Direction();
  // Only sendrecv and sendonly sections can send; even then a section with neither msid nor ssrc
  // announces no track and passes.
  if (direction != SdpDirection::kSendRecv &&
      direction != SdpDirection::kSendOnly) {
    return false;
  }
  return section.Attribute("msid") || section.Attribute("ssrc");
}

std::optional<std::string> CheckMediaSection(const SdpMediaSection& section) {
  const std::string where = " in section " + section.Mid();
  if (section.protocol != kRtpProtocol)
    return "protocol " + section.protocol + where;
  if (!section.Attribute("rtcp-mux"))
    return "no rtcp-mux" + where;
  if (PeerSendsTrack(section))
    return "the peer sends media" + where;
  return std::nullopt;
}

std::optional<std::string> CheckDataSection(const SdpMediaSection& section) {
  const std::string where = " in section " + section.Mid();
  if (!IsDataChannelProtocol(section.protocol))
    return "protocol " + section.protocol + where;
  if (!ReadSctpPort(section))
    return "no valid SCTP port" + where;
  // An absent max-message-size is accepted; a present one must parse as decimal.
  if (const auto size = section.Attribute("max-message-size");
      size && !ParseDecimal<size_t>(*size)) {
    return "invalid max-message-size" + where;
  }
  return std::nullopt;
}

// One BUNDLE group carries every section that is not rejected, each with a
// mid of its own.
std::optional<std::string> CheckBundle(const SdpDocument& offer) {
  const std::vector<std::string> bundle = offer.BundleMids();
  if (bundle.empty())
    return "no BUNDLE group";
  std::set<std::string> mids;
  for (const SdpMediaSection& section : offer.media) {
    const std::string mid = section.Mid();
    // Duplicate mids are caught among rejected sections too, while only rejected sections may lack
    // a mid.
    if (!mid.empty() && !mids.insert(mid).second)
      return "mid " + mid + " appears twice";
    if (section.IsRejected())
      continue;
    if (mid.empty())
      return "a " + section.media + " section without a mid";
    if (std::find(bundle.begin(), bundle.end(), mid) == bundle.end())
      return "section " + mid + " is not bundled";
  }
  // The first BUNDLE mid tags the section that carries the transport; it must be open and of kind
  // audio, video or application.
  const std::optional<size_t> tagged = offer.FindMid(bundle.front());
  if (!tagged || offer.media[*tagged].IsRejected())
    return "the first BUNDLE mid " + bundle.front() + " names no open section";
  if (!IsAudioOrVideo(offer.media[*tagged]) &&
      offer.media[*tagged].media != "application") {
    return "the first bundled section is of kind " + offer.media[*tagged].media;
  }
  return std::nullopt;
}

// ICE and DTLS facts of the bundle, from its first section or the session.
std::optional<std::string> CheckTransport(const SdpDocument& offer) {
  // Runs only after CheckBundle passed, which confirmed that the first BUNDLE mid names an open
  // section.
  const SdpMediaSection& tagged = *TaggedSection(offer);
  if (!OfferAttribute(offer, tagged, "ice-ufrag") ||
      !OfferAttribute(offer, tagged, "ice-pwd")) {
    return "no ICE credentials";
  }
  if (!ReadFingerprint(offer, tagged))
    return "no DTLS fingerprint";
  const std::optional<std::string> setup =
      OfferAttribute(offer, tagged, "setup");
  if (!setup)
    return "no a=setup";
  if (*setup != "actpass" && *setup != "active" && *setup != "passive")
    return "a=setup:" + *setup;
  if (std::find(offer.session_lines.begin(), offer.session_lines.end(),
                "a=ice-lite") != offer.session_lines.end()) {
    // Two ICE lite agents never check each other.
    return "the peer is ICE lite";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> WhyTransportCannotAnswer(const SdpDocument& offer) {
  if (std::optional<std::string> problem = CheckBundle(offer))
    return problem;
  // Counts open application sections; the second one is refused before its own checks run.
  size_t data_sections = 0;
  for (const SdpMediaSection& section : offer.media) {
    if (section.IsRejected())
      continue;
    std::optional<std::string> problem;
    if (IsAudioOrVideo(section)) {
      problem = CheckMediaSection(section);
    } else if (section.media == "application") {
      // One SCTP association carries every data channel.
      problem = ++data_sections > 1 ? "more than one data channel section"
                                    : CheckDataSection(section);
    }
    if (problem)
      return problem;
  }
  return CheckTransport(offer);
}

TransportOfferInfo ReadTransportOffer(const SdpDocument& offer) {
  TransportOfferInfo info;
  const SdpMediaSection* tagged = TaggedSection(offer);
  // With no tagged section every field keeps its default.
  if (!tagged)
    return info;
  info.ice_ufrag = OfferAttribute(offer, *tagged, "ice-ufrag").value_or("");
  info.ice_pwd = OfferAttribute(offer, *tagged, "ice-pwd").value_or("");
  if (std::optional<Fingerprint> fingerprint =
          ReadFingerprint(offer, *tagged)) {
    info.fingerprint_algorithm = std::move(fingerprint->algorithm);
    info.fingerprint = std::move(fingerprint->value);
  }
  // Only an offered passive makes us the DTLS client; actpass, active or a missing setup leave us
  // the server.
  info.we_are_dtls_client =
      OfferAttribute(offer, *tagged, "setup").value_or("") == "passive";
  if (const SdpMediaSection* data = DataChannelSection(offer)) {
    info.data_channel_mid = data->Mid();
    // Port 5000 is used when the section gives no readable SCTP port.
    info.remote_sctp_port = ReadSctpPort(*data).value_or(5000);
    info.remote_max_message_size = kDefaultMaxMessageSize;
    if (const auto size = data->Attribute("max-message-size")) {
      // Zero says that the peer takes messages of any size.
      const size_t value =
          ParseDecimal<size_t>(*size).value_or(kDefaultMaxMessageSize);
      // Example: max-message-size:0 gives SIZE_MAX, 16384 gives 16384, and text that does not
      // parse gives kDefaultMaxMessageSize.
      info.remote_max_message_size =
          value == 0 ? std::numeric_limits<size_t>::max() : value;
    }
  }
  // Browsers that do not trickle write their candidates into every bundled
  // section; each counts once.
  std::set<std::string_view> seen;
  for (const SdpMediaSection& section : offer.media) {
    if (section.IsRejected())
      continue;
    for (const std::string& line : section.lines) {
      const std::string_view view(line);
      // Stored without the a= prefix.
      if (view.starts_with("a=candidate:") && seen.insert(view).second)
        info.candidates.emplace_back(view.substr(2));
    }
  }
  return info;
}

}  // namespace webrtc::internal
