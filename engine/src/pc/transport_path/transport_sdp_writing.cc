/*
 * Serializes the local end of the shared transport into SDP text through an SdpWriter.
 * WriteSessionLines gives the header with the BUNDLE group and ice-lite. Each section starts with
 * its m= line followed by WriteTransport's block, so every section repeats the same ICE
 * credentials, fingerprint and setup role. Lines land in call order, so the session lines must
 * come before any section.
 */
#include "pc/transport_path/transport_sdp_writing.h"

#include "pc/transport_path/transport_sdp_reading.h"

namespace webrtc::internal {
namespace {

std::string FormatParameters(const CodecParameterMap& parameters) {
  std::string fmtp;
  for (const auto& [name, value] : parameters) {
    if (!fmtp.empty())
      fmtp += ';';
    // Pairs are joined with ';' in the map's iteration order, and an empty value writes the name
    // alone. For example, {minptime: "10", x: ""} gives "minptime=10;x".
    fmtp += value.empty() ? name : name + "=" + value;
  }
  return fmtp;
}

void WriteSsrc(uint32_t ssrc,
               const std::string& msid,
               const TransportLocalParameters& local,
               SdpWriter& out) {
  const std::string prefix = "a=ssrc:" + std::to_string(ssrc) + " ";
  // The primary SSRC and the RTX SSRC of a track get identical cname and msid text.
  out.Line(prefix + "cname:" + local.cname);
  out.Line(prefix + "msid:" + msid);
}

}  // namespace

void WriteSessionLines(const TransportLocalParameters& local,
                       const std::vector<std::string>& mids,
                       SdpWriter& out) {
  out.Line("v=0");
  out.Line("o=- " + local.session_id + " 2 IN IP4 127.0.0.1");
  out.Line("s=-");
  out.Line("t=0 0");
  // With no mids, no group line is written.
  if (!mids.empty()) {
    std::string group = "a=group:BUNDLE";
    for (const std::string& mid : mids)
      group += " " + mid;
    out.Line(group);
  }
  out.Line("a=ice-lite");
  out.Line("a=msid-semantic: WMS");
}

void WriteTransport(const TransportLocalParameters& local,
                    std::string_view setup,
                    SdpWriter& out) {
  out.Line("c=IN IP4 0.0.0.0");
  out.Line("a=ice-ufrag:" + local.ice_ufrag);
  out.Line("a=ice-pwd:" + local.ice_pwd);
  out.Line("a=fingerprint:" + local.fingerprint_algorithm + " " +
           local.fingerprint);
  out.Line("a=setup:" + std::string(setup));
}

void WriteCandidates(const TransportLocalParameters& local, SdpWriter& out) {
  for (const std::string& line : TransportCandidateLines(local))
    out.Line("a=" + line);
  // The end marker follows even an empty candidate list.
  out.Line("a=end-of-candidates");
}

std::string RtpMap(const SdpCodec& codec) {
  // For example, payload type 111, "opus", 48000 Hz and 2 channels give "a=rtpmap:111
  // opus/48000/2". A channel count of 0 leaves the last part out.
  std::string line = "a=rtpmap:" + std::to_string(codec.payload_type) + " " +
                     codec.name + "/" + std::to_string(codec.clock_rate);
  if (codec.channels > 0)
    line += "/" + std::to_string(codec.channels);
  return line;
}

void WriteSendingSection(const SendingSectionText& section,
                         const TransportSendTrack& track,
                         const TransportLocalParameters& local,
                         std::string_view setup,
                         SdpWriter& out) {
  const std::string pt = std::to_string(section.codec.payload_type);
  std::string m_line = "m=" + section.media + " 9 UDP/TLS/RTP/SAVPF " + pt;
  // The RTX payload type follows the primary one: "m=video 9 UDP/TLS/RTP/SAVPF 96 97".
  if (section.rtx)
    m_line += " " + std::to_string(section.rtx->payload_type);
  out.Line(m_line);
  WriteTransport(local, setup, out);
  out.Line("a=rtcp:9 IN IP4 0.0.0.0");
  out.Line("a=mid:" + section.mid);
  out.Line("a=sendonly");
  // Stream "s" and track "t" give "s t". An empty stream id becomes "-" and an empty track id is
  // left out, so both empty give "-".
  const std::string msid = (track.stream_id.empty() ? "-" : track.stream_id) +
                           (track.track_id.empty() ? "" : " " + track.track_id);
  out.Line("a=msid:" + msid);
  out.Line("a=rtcp-mux");
  if (section.rtcp_rsize)
    out.Line("a=rtcp-rsize");
  out.Line(RtpMap(section.codec));
  for (const std::string& feedback : section.feedback)
    out.Line("a=rtcp-fb:" + pt + " " + feedback);
  if (!section.parameters.empty())
    out.Line("a=fmtp:" + pt + " " + FormatParameters(section.parameters));
  if (section.rtx) {
    out.Line(RtpMap(*section.rtx));
    // The RTX format points back to its primary: "a=fmtp:97 apt=96".
    out.Line("a=fmtp:" + std::to_string(section.rtx->payload_type) +
             " apt=" + pt);
  }
  // RTX SSRC lines need both the section's RTX format and the track's RTX SSRC. The FID group
  // lists the primary first.
  const bool rtx_stream = section.rtx && track.rtx_ssrc;
  if (rtx_stream) {
    out.Line("a=ssrc-group:FID " + std::to_string(track.ssrc) + " " +
             std::to_string(*track.rtx_ssrc));
  }
  WriteSsrc(track.ssrc, msid, local, out);
  if (rtx_stream)
    WriteSsrc(*track.rtx_ssrc, msid, local, out);
}

void WriteDataSection(const std::string& mid,
                      bool legacy,
                      const TransportLocalParameters& local,
                      std::string_view setup,
                      SdpWriter& out) {
  // The local port is always the default, whatever the peer's port was.
  const std::string port = std::to_string(kDefaultSctpPort);
  // In the older form the port appears in the m= line and in sctpmap. The newer form names
  // webrtc-datachannel there and gives the port in sctp-port.
  out.Line(legacy ? "m=application 9 DTLS/SCTP " + port
                  : "m=application 9 UDP/DTLS/SCTP webrtc-datachannel");
  WriteTransport(local, setup, out);
  out.Line("a=mid:" + mid);
  if (legacy) {
    out.Line("a=sctpmap:" + port + " webrtc-datachannel 1024");
  } else {
    out.Line("a=sctp-port:" + port);
  }
  out.Line("a=max-message-size:" + std::to_string(local.sctp_max_message_size));
}

}  // namespace webrtc::internal
