/*
 * Builds the depacketizer for one SDP media section, choosing it by exact, case-sensitive match of
 * its codec name. Codecs that need SDP values get them at construction: H.265 whether payloads
 * carry decoding-order numbers, JPEG the section's width and height, MPEG4-GENERIC its AU header
 * field sizes. Each other name in the per-packet table gets a SimpleDepacketizer, and any other
 * name gets null.
 */
#include <array>
#include <cstdlib>
#include <string_view>

#include "codecs/Depacketizer.h"
#include "codecs/h264/H264Depacketizer.h"
#include "codecs/h265/H265Depacketizer.h"
#include "codecs/jpeg/JpegDepacketizer.h"
#include "codecs/mpeg4/Mpeg4GenericDepacketizer.h"
#include "codecs/simple/SimpleDepacketizer.h"
#include "codecs/vp8/Vp8Depacketizer.h"
#include "codecs/vp9/Vp9Depacketizer.h"
#include "sdp/SdpParser.h"

namespace streamkit {
namespace {

// An absent parameter and one whose text has no leading digits both give 0. Parsing stops at the
// first non-digit, so "13" and "13;" both give 13.
unsigned fmtpNumber(const sdp::MediaDescription& media, const char* name) {
  const auto it = media.fmtp.find(name);
  if (it == media.fmtp.end()) return 0;
  return static_cast<unsigned>(std::strtoul(it->second.c_str(), nullptr, 10));
}

// Codecs received as one frame per RTP payload: audio codecs, and codecs that are known (so a
// session with them sets up and is offered) but that nothing here unpacks further.
constexpr std::array<std::string_view, 42> kPayloadPerPacket = {
    "OPUS",      "PCMU",      "PCMA",      "L16",      "G722",       "ILBC",
    "GSM",       "DVI4",      "L8",        "L20",      "L24",        "G726-16",
    "G726-24",   "G726-32",   "G726-40",   "SPEEX",    "MP1S",       "MP2P",
    "T140",      "DAT12",     "MP4A-LATM", "MPA",      "MPA-ROBUST", "X-MP3-DRAFT-00",
    "AMR",       "AMR-WB",    "QCELP",     "AC3",      "EAC3",       "VORBIS",
    "THEORA",    "RAW",       "MP4V-ES",   "MPV",      "MP2T",       "H261",
    "H263-1998", "H263-2000", "DV",        "JPEG2000", "X-QT",       "X-QUICKTIME"};

}  // namespace

std::unique_ptr<Depacketizer> createDepacketizer(const sdp::MediaDescription& media) {
  const std::string& codec = media.codecName;
  if (codec == "H264") return std::make_unique<H264Depacketizer>();
  if (codec == "H265") {
    // Per RFC 7798, payloads carry DONL fields when either parameter is above 0. For example,
    // sprop-max-don-diff=2 gives true, and neither parameter present gives false.
    const bool donl = fmtpNumber(media, "sprop-max-don-diff") > 0 ||
                      fmtpNumber(media, "sprop-depack-buf-nalus") > 0;
    return std::make_unique<H265Depacketizer>(donl);
  }
  if (codec == "VP9") return std::make_unique<Vp9Depacketizer>();
  if (codec == "VP8") return std::make_unique<Vp8Depacketizer>();
  if (codec == "JPEG") return std::make_unique<JpegDepacketizer>(media.width, media.height);
  if (codec == "MPEG4-GENERIC") {
    // A missing size reaches the depacketizer as 0.
    return std::make_unique<Mpeg4GenericDepacketizer>(fmtpNumber(media, "sizelength"),
                                                      fmtpNumber(media, "indexlength"),
                                                      fmtpNumber(media, "indexdeltalength"));
  }
  if (codec == "VND.ONVIF.METADATA") return std::make_unique<SimpleDepacketizer>(true);
  // This linear search over the table runs only after every named codec above has failed to match.
  for (const std::string_view known : kPayloadPerPacket) {
    if (codec == known) return std::make_unique<SimpleDepacketizer>();
  }
  return nullptr;
}

}  // namespace streamkit
