#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pc/codec_selection.h"
#include "pc/sdp_document.h"

namespace webrtc::internal {

// What the shared transport answers for one offered media section that it
// sends on.
struct TransportSendTrack {
  std::string mid;  // the offered section's mid
  NegotiatedCodec codec;
  uint32_t ssrc = 0;
  std::optional<uint32_t> rtx_ssrc;        // with rtx_payload_type
  std::optional<int> rtx_payload_type;     // the offer's RTX format of codec
  std::string stream_id;                   // msid stream
  std::string track_id;                    // msid track
};

struct TransportLocalParameters {
  std::string session_id;  // decimal, for "o="
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string fingerprint_algorithm;  // "sha-256"
  std::string fingerprint;            // "AB:CD:..."
  std::string cname;
  // Host candidates: every bound socket of the shared transport.
  struct Candidate {
    std::string ip;
    uint16_t port = 0;
  };
  std::vector<Candidate> candidates;
  // Server-reflexive candidates: a socket's address as a STUN server saw it
  // (mapped), and the socket (base).
  struct ReflexiveCandidate {
    Candidate mapped;
    Candidate base;
  };
  std::vector<ReflexiveCandidate> reflexive_candidates;
  uint32_t sctp_max_message_size = 262144;
};

// What the transport needs from an offer.
struct TransportOfferInfo {
  std::string ice_ufrag;
  std::string ice_pwd;
  std::string fingerprint_algorithm;
  std::string fingerprint;
  // The offer's a=setup: "actpass" or "active" makes us the DTLS server
  // ("passive"), "passive" the client.
  bool we_are_dtls_client = false;
  std::optional<std::string> data_channel_mid;  // m=application section
  uint16_t remote_sctp_port = 5000;
  size_t remote_max_message_size = 65536;
  // Candidates given in the offer (usually none: they trickle).
  std::vector<std::string> candidates;
};

// Why the shared transport cannot answer this offer, or nothing when it can:
// every section that is not rejected must be bundled on the first one (one
// ICE and DTLS transport) with rtcp-mux, have ICE credentials and a DTLS
// fingerprint, and the peer must not send media (the transport only sends).
std::optional<std::string> WhyTransportCannotAnswer(const SdpDocument& offer);

// The ICE, DTLS and SCTP facts of an offer that WhyTransportCannotAnswer
// accepted.
TransportOfferInfo ReadTransportOffer(const SdpDocument& offer);

// Whether the answer sends `track` in `section` of an offer that
// WhyTransportCannotAnswer accepted: the track's mid and kind, the peer
// receives there and offered the track's codec. The answer makes any other
// section inactive, whatever track the caller gives for it.
bool TransportSendsOn(const SdpMediaSection& section,
                      const TransportSendTrack& track);

// The candidates of the answer, without "a=" ("candidate:1 1 udp ..."): the
// host candidates in their order, then the server-reflexive ones (RFC 8445
// type preferences 126 and 100), each with a foundation per type and base
// address and a priority of its own.
std::vector<std::string> TransportCandidateLines(
    const TransportLocalParameters& local);

// The answer (RFC 8829 rules): "a=ice-lite", one BUNDLE group with every
// accepted mid, per section its mid, ICE credentials, fingerprint,
// "a=setup:passive" (or "active"), rtcp-mux, rtcp-rsize when offered, the
// chosen codec (and its RTX format) with its rtpmap, fmtp and the offered
// feedback the transport honours (nack, nack pli, ccm fir), "a=sendonly"
// with msid and ssrc lines for a section in `tracks`, "a=inactive" for an
// audio or video section without one, the data channel section when offered,
// and the candidates with "a=end-of-candidates". Sections of unknown
// kinds are rejected (port 0).
std::string BuildTransportAnswer(const SdpDocument& offer,
                                 const TransportLocalParameters& local,
                                 const std::vector<TransportSendTrack>& tracks);

// The server's own offer (RFC 8829 rules, for a peer that only receives):
// "a=ice-lite", one BUNDLE group, per track a section of its kind with its
// mid, "a=setup:actpass", rtcp-mux and rtcp-rsize, the track's codec with its
// feedback (and its RTX format when the track has one), "a=sendonly" with
// msid and ssrc lines; then the data channel section when `data_mid` is
// given; the candidates in the first section.
std::string BuildTransportOffer(const TransportLocalParameters& local,
                                const std::vector<TransportSendTrack>& tracks,
                                const std::optional<std::string>& data_mid);

// Why the shared transport cannot take this answer to its offer, or nothing
// when it can: the offered sections in their order, and what it asks of an
// offer it answers (one BUNDLE group with rtcp-mux, ICE credentials, a DTLS
// fingerprint, a full ICE agent, no media from the peer); the answer's
// a=setup is "active" or "passive".
std::optional<std::string> WhyTransportCannotTakeAnswer(
    const SdpDocument& offer,
    const SdpDocument& answer);

}  // namespace webrtc::internal
