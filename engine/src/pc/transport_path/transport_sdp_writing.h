#pragma once

// Lines the shared transport writes into its offers and answers alike.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pc/transport_path/transport_sdp.h"

namespace webrtc::internal {

// Appends lines with CRLF ends.
class SdpWriter {
 public:
  void Line(std::string_view line) {
    text_ += line;
    text_ += "\r\n";
  }
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

// A section the transport sends one track on, as it is written.
struct SendingSectionText {
  std::string media;  // "audio" or "video"
  std::string mid;
  bool rtcp_rsize = false;
  SdpCodec codec;  // its rtpmap
  CodecParameterMap parameters;  // its fmtp
  std::vector<std::string> feedback;
  std::optional<SdpCodec> rtx;  // the RTX format of codec
};

// "v=", "o=", "s=", "t=", the BUNDLE group of `mids` (none when empty),
// "a=ice-lite".
void WriteSessionLines(const TransportLocalParameters& local,
                       const std::vector<std::string>& mids,
                       SdpWriter& out);
// The bundle's transport: address, ICE credentials, fingerprint, `setup`
// ("actpass", "active" or "passive").
void WriteTransport(const TransportLocalParameters& local,
                    std::string_view setup,
                    SdpWriter& out);
void WriteCandidates(const TransportLocalParameters& local, SdpWriter& out);
std::string RtpMap(const SdpCodec& codec);
// m= line to the ssrc lines, "a=sendonly" with the track's msid.
void WriteSendingSection(const SendingSectionText& section,
                         const TransportSendTrack& track,
                         const TransportLocalParameters& local,
                         std::string_view setup,
                         SdpWriter& out);
// The SCTP section ("UDP/DTLS/SCTP", or the older "DTLS/SCTP" with its
// sctpmap line).
void WriteDataSection(const std::string& mid,
                      bool legacy,
                      const TransportLocalParameters& local,
                      std::string_view setup,
                      SdpWriter& out);

}  // namespace webrtc::internal
