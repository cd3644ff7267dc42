// The shared transport's answer to an offer that WhyTransportCannotAnswer
// accepted.

#include <algorithm>
#include <cctype>
#include <map>

#include "pc/transport_path/transport_sdp.h"
#include "pc/transport_path/transport_sdp_reading.h"
#include "pc/transport_path/transport_sdp_writing.h"

namespace webrtc::internal {
namespace {

// RFC 8445 5.1.2.1: host (126) and server-reflexive (100) candidates of
// component 1 (RTP; rtcp-mux).
constexpr uint32_t kHostTypePreference = 126;
constexpr uint32_t kReflexiveTypePreference = 100;
constexpr uint32_t kComponentRtp = 1;

// Case-insensitive equality: the size check comes first so std::equal never reads past b, and each
// char goes through unsigned char because std::tolower is undefined for negative values.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The three outcomes for an offered section: kReject writes a port-0 section, kMedia an answered
// or inactive audio or video section, kData the data channel section.
enum class Answer { kReject, kMedia, kData };

// What one section of the answer carries.
struct SectionPlan {
  Answer answer = Answer::kReject;
  const TransportSendTrack* track = nullptr;  // kMedia: nullptr = inactive
};

// The first offered format with payload type pt, or nullptr; the pointer points into codecs and
// lasts only as long as that vector.
const SdpCodec* FindCodec(const std::vector<SdpCodec>& codecs, int pt) {
  auto it = std::find_if(codecs.begin(), codecs.end(), [pt](const SdpCodec& c) {
    return c.payload_type == pt;
  });
  return it == codecs.end() ? nullptr : &*it;
}

// The caller's track for the section, if the answer sends it there.
const TransportSendTrack* TrackFor(
    const SdpMediaSection& section,
    const std::vector<TransportSendTrack>& tracks) {
  // When several tracks pass TransportSendsOn for one section, the first in the caller's order
  // wins.
  auto track = std::find_if(tracks.begin(), tracks.end(),
                            [&section](const TransportSendTrack& t) {
                              return TransportSendsOn(section, t);
                            });
  return track == tracks.end() ? nullptr : &*track;
}

// One plan per offered section, in offer order: rejected or unbundled sections stay kReject, audio
// and video become kMedia, and only the section DataChannelSection picks becomes kData, so other
// application sections and unknown kinds stay rejected. Example: bundled audio 0, video 1 and
// application 2 with one track for mid 1 give kMedia without a track, kMedia with it, and kData.
std::vector<SectionPlan> PlanSections(
    const SdpDocument& offer,
    const std::vector<TransportSendTrack>& tracks) {
  const std::vector<std::string> bundle = offer.BundleMids();
  const SdpMediaSection* data = DataChannelSection(offer);
  std::vector<SectionPlan> plans(offer.media.size());
  for (size_t i = 0; i < offer.media.size(); ++i) {
    const SdpMediaSection& section = offer.media[i];
    if (section.IsRejected() || std::find(bundle.begin(), bundle.end(),
                                          section.Mid()) == bundle.end()) {
      continue;
    }
    if (section.media == "audio" || section.media == "video") {
      plans[i].answer = Answer::kMedia;
      plans[i].track = TrackFor(section, tracks);
    } else if (&section == data) {
      plans[i].answer = Answer::kData;
    }
  }
  return plans;
}

// The offer's RTX format that repeats `payload_type`.
const SdpCodec* OfferedRtx(const std::vector<SdpCodec>& offered,
                           int rtx_payload_type,
                           int payload_type) {
  // Accepts the format only when it is named rtx in any case and its apt equals payload_type as a
  // decimal string: rtx 97 with apt=96 repeats codec 96, while apt=096 would not match.
  const SdpCodec* rtx = FindCodec(offered, rtx_payload_type);
  if (!rtx || !EqualsIgnoreCase(rtx->name, "rtx"))
    return nullptr;
  auto apt = rtx->parameters.find("apt");
  if (apt == rtx->parameters.end() ||
      apt->second != std::to_string(payload_type)) {
    return nullptr;
  }
  return rtx;
}

// The feedback the send streams answer, where the offer asks for it.
std::vector<std::string> HonouredFeedback(const NegotiatedCodec& codec,
                                          const SdpCodec& offered) {
  // Keeps the kinds both lists name, in the fixed order below: a codec with nack and ccm fir
  // against an offer with nack and nack pli yields only nack.
  std::vector<std::string> feedback;
  for (const char* kind : {"nack", "nack pli", "ccm fir"}) {
    auto has = [kind](const std::vector<std::string>& list) {
      return std::find(list.begin(), list.end(), kind) != list.end();
    };
    if (has(codec.feedback) && has(offered.feedback))
      feedback.emplace_back(kind);
  }
  return feedback;
}

// The setup of our answer: the offer's "passive" makes us the DTLS client.
std::string_view AnswerSetup(const TransportOfferInfo& remote) {
  return remote.we_are_dtls_client ? "active" : "passive";
}

void WriteAnsweredSection(const SdpMediaSection& section,
                          const std::vector<SdpCodec>& offered,
                          const TransportSendTrack& track,
                          const TransportLocalParameters& local,
                          const TransportOfferInfo& remote,
                          SdpWriter& out) {
  const NegotiatedCodec& codec = track.codec;
  SendingSectionText text;
  text.media = section.media;
  text.mid = section.Mid();
  text.rtcp_rsize = section.Attribute("rtcp-rsize").has_value();
  // Dereferenced without a check: a planned track passed TransportSendsOn, which found its payload
  // type among this section's offered formats.
  text.codec = *FindCodec(offered, codec.payload_type);
  text.parameters = codec.parameters;
  text.feedback = HonouredFeedback(codec, text.codec);
  // RTX is written only when the track names an RTX payload type and the offer has an rtx format
  // with that type repeating this codec; otherwise text.rtx is not set here.
  if (const SdpCodec* rtx =
          track.rtx_payload_type
              ? OfferedRtx(offered, *track.rtx_payload_type, codec.payload_type)
              : nullptr) {
    text.rtx = *rtx;
  }
  WriteSendingSection(text, track, local, AnswerSetup(remote), out);
}

// A format that carries media itself, not a repair format of another one.
bool IsMediaFormat(const SdpCodec& codec) {
  for (const char* repair : {"rtx", "red", "ulpfec", "flexfec-03"}) {
    if (EqualsIgnoreCase(codec.name, repair))
      return false;
  }
  return true;
}

// A section we do not send on still names one offered format: its first
// media format.
void WriteInactiveSection(const SdpMediaSection& section,
                          const std::vector<SdpCodec>& offered,
                          const TransportLocalParameters& local,
                          const TransportOfferInfo& remote,
                          SdpWriter& out) {
  // Falls back to the first offered format when all are repair formats (rtx 97 then red 98 gives
  // 97), and to the m-line's first format token with no rtpmap or fmtp when no codecs are read.
  auto first = std::find_if(offered.begin(), offered.end(), IsMediaFormat);
  if (first == offered.end() && !offered.empty())
    first = offered.begin();
  const std::string format = first == offered.end()
                                 ? section.formats.front()
                                 : std::to_string(first->payload_type);
  out.Line("m=" + section.media + " 9 UDP/TLS/RTP/SAVPF " + format);
  WriteTransport(local, AnswerSetup(remote), out);
  out.Line("a=rtcp:9 IN IP4 0.0.0.0");
  out.Line("a=mid:" + section.Mid());
  out.Line("a=inactive");
  out.Line("a=rtcp-mux");
  if (section.Attribute("rtcp-rsize"))
    out.Line("a=rtcp-rsize");
  if (first != offered.end()) {
    out.Line(RtpMap(*first));
    if (!first->fmtp.empty())
      out.Line("a=fmtp:" + format + " " + first->fmtp);
  }
}

// Port 0 marks the section rejected; it keeps the offer's protocol and first format token, writes
// no transport lines, and echoes the mid only when the offer had one.
void WriteRejectedSection(const SdpMediaSection& section, SdpWriter& out) {
  out.Line("m=" + section.media + " 0 " + section.protocol + " " +
           section.formats.front());
  out.Line("c=IN IP4 0.0.0.0");
  if (const std::string mid = section.Mid(); !mid.empty())
    out.Line("a=mid:" + mid);
}

}  // namespace

bool TransportSendsOn(const SdpMediaSection& section,
                      const TransportSendTrack& track) {
  // Sends only where the peer takes media (sendrecv or recvonly), the section is open, kinds and
  // mids match and the offer lists the codec's payload type; any non-audio track needs a video
  // section.
  const SdpDirection direction = section.Direction();
  const bool peer_receives = direction == SdpDirection::kSendRecv ||
                             direction == SdpDirection::kRecvOnly;
  const bool same_kind = track.codec.kind == MediaKind::kAudio
                             ? section.media == "audio"
                             : section.media == "video";
  return peer_receives && same_kind && !section.IsRejected() &&
         track.mid == section.Mid() &&
         FindCodec(section.Codecs(), track.codec.payload_type);
}

std::vector<std::string> TransportCandidateLines(
    const TransportLocalParameters& local) {
  // One foundation per type and base address (RFC 8445 5.1.1.3); the first
  // candidate of a type is preferred.
  std::map<std::string, size_t> foundations;
  // Shared by both candidate types and lowered after each candidate, so every candidate gets its
  // own priority; it stops at 0 instead of wrapping.
  uint32_t local_preference = 65535;
  std::vector<std::string> lines;
  const auto add = [&](const char* type, uint32_t type_preference,
                       const TransportLocalParameters::Candidate& address,
                       const std::string& base_ip, const std::string& related) {
    // try_emplace keeps a seen key's number and gives a new key size+1, so foundations run 1, 2,
    // ... in first-seen order; host sockets on one IP share one.
    const size_t foundation =
        foundations.try_emplace(std::string(type) + " " + base_ip,
                                foundations.size() + 1)
            .first->second;
    // Type preference in the top byte, local preference in the middle 16 bits, 255 for component
    // 1. Example: the first host candidate gets 126<<24 | 65535<<8 | 255 = 2130706431, the second
    // 2130706175.
    const uint32_t priority = (type_preference << 24) |
                              (local_preference << 8) | (256 - kComponentRtp);
    if (local_preference > 0)
      --local_preference;
    lines.push_back("candidate:" + std::to_string(foundation) + " " +
                    std::to_string(kComponentRtp) + " udp " +
                    std::to_string(priority) + " " + address.ip + " " +
                    std::to_string(address.port) + " typ " + type + related);
  };
  for (const TransportLocalParameters::Candidate& candidate : local.candidates)
    add("host", kHostTypePreference, candidate, candidate.ip, "");
  for (const TransportLocalParameters::ReflexiveCandidate& candidate :
       local.reflexive_candidates) {
    // The line carries the mapped address; raddr and rport name the socket it maps, and the
    // foundation keys on the base IP.
    add("srflx", kReflexiveTypePreference, candidate.mapped, candidate.base.ip,
        " raddr " + candidate.base.ip + " rport " +
            std::to_string(candidate.base.port));
  }
  return lines;
}

std::string BuildTransportAnswer(
    const SdpDocument& offer,
    const TransportLocalParameters& local,
    const std::vector<TransportSendTrack>& tracks) {
  // Expects an offer that WhyTransportCannotAnswer accepted; ReadTransportOffer supplies the DTLS
  // role for every section's a=setup.
  const TransportOfferInfo remote = ReadTransportOffer(offer);
  const std::vector<SectionPlan> plans = PlanSections(offer, tracks);
  // The offer's first bundled section carries the transport in the answer
  // too: the group keeps the offer's order.
  std::vector<std::string> accepted;
  // Mids that name no section, sections answered rejected, and repeated mids are left out.
  for (const std::string& mid : offer.BundleMids()) {
    const std::optional<size_t> index = offer.FindMid(mid);
    if (index && plans[*index].answer != Answer::kReject &&
        std::find(accepted.begin(), accepted.end(), mid) == accepted.end()) {
      accepted.push_back(mid);
    }
  }
  SdpWriter out;
  WriteSessionLines(local, accepted, out);
  for (size_t i = 0; i < plans.size(); ++i) {
    const SdpMediaSection& section = offer.media[i];
    const std::vector<SdpCodec> offered = plans[i].answer == Answer::kMedia
                                              ? section.Codecs()
                                              : std::vector<SdpCodec>();
    switch (plans[i].answer) {
      case Answer::kReject:
        WriteRejectedSection(section, out);
        continue;
      case Answer::kMedia:
        if (plans[i].track) {
          WriteAnsweredSection(section, offered, *plans[i].track, local, remote,
                               out);
        } else {
          WriteInactiveSection(section, offered, local, remote, out);
        }
        break;
      case Answer::kData:
        // The answer keeps the offer's protocol.
        WriteDataSection(section.Mid(), section.protocol == "DTLS/SCTP", local,
                         AnswerSetup(remote), out);
        break;
    }
    // Candidates follow the first accepted mid's section, once; with nothing accepted the answer
    // has none.
    if (!accepted.empty() && section.Mid() == accepted.front())
      WriteCandidates(local, out);
  }
  return out.Take();
}

}  // namespace webrtc::internal
