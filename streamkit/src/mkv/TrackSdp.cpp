/*
 * Turns a Matroska track and its MIME type into SDP rtpmap and fmtp lines for RTP.
 * describeTrackForRtp picks the codec by MIME type and builds the rtpmap line with rtpmap(). For
 * H.264 and H.265 it parses the avcC or hvcC record in CodecPrivate with readSizedUnit, strips
 * emulation-prevention octets with unescapeRbsp to read profile fields, and base64-encodes the
 * parameter sets. For AAC it hex-encodes CodecPrivate as the config. A record too short or
 * truncated to parse gives an empty fmtp line, not an error, while the rtpmap line is still
 * produced.
 */
#include "mkv/TrackSdp.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "mkv/EbmlReader.h"

namespace streamkit::mkv {
namespace {

using Bytes = std::vector<uint8_t>;

// Padded base64: each group of three octets becomes four characters, a final single octet ends in
// "==" and a final pair in "=". Example: 0x4D 0x61 gives group 0x4D6100, which splits into 19, 22,
// 4 and yields "TWE=".
std::string base64(ByteSpan data) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Exact final length: every started group of three octets yields four characters.
  out.reserve((data.size() + 2) / 3 * 4);
  for (size_t i = 0; i < data.size(); i += 3) {
    const size_t n = std::min<size_t>(3, data.size() - i);
    uint32_t group = uint32_t{data[i]} << 16;
    if (n > 1) group |= uint32_t{data[i + 1]} << 8;
    if (n > 2) group |= data[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += n > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += n > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// Two uppercase digits per octet, high nibble first, so 0x1F becomes "1F" and an empty span gives
// an empty string.
std::string upperHex(ByteSpan data) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const uint8_t byte : data) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 15];
  }
  return out;
}

// Removes the emulation-prevention octets (00 00 03 -> 00 00) of a NAL unit.
Bytes unescapeRbsp(ByteSpan nal) {
  Bytes out;
  out.reserve(nal.size());
  size_t zeros = 0;
  for (const uint8_t byte : nal) {
    // After two zero octets a 0x03 is dropped and the count restarts, so 00 00 03 03 keeps the
    // second 03.
    if (zeros >= 2 && byte == 3) {
      zeros = 0;
      continue;
    }
    zeros = byte == 0 ? zeros + 1 : 0;
    out.push_back(byte);
  }
  return out;
}

// Reads a 16-bit length and that many octets at pos.
std::optional<ByteSpan> readSizedUnit(ByteSpan data, size_t& pos) {
  // Callers keep pos at or below data.size(), so this subtraction cannot wrap; if the body check
  // below fails, pos has already moved past the length field.
  if (data.size() - pos < 2) return std::nullopt;
  // Big-endian length: octets 0x01 0x02 give 258.
  const size_t length = (size_t{data[pos]} << 8) | data[pos + 1];
  pos += 2;
  if (data.size() - pos < length) return std::nullopt;
  const ByteSpan unit = data.subspan(pos, length);
  pos += length;
  return unit;
}

// avcC (ISO/IEC 14496-15 5.3.3.1): version, profile, compatibility, level,
// lengthSizeMinusOne, numSPS (low 5 bits), {len16, SPS}..., numPPS, {len16, PPS}...
std::string h264Fmtp(ByteSpan avcc, unsigned pt) {
  // The SPS count sits in octet 5, so anything shorter cannot be read.
  if (avcc.size() < 6) return {};
  size_t pos = 6;
  std::optional<ByteSpan> sps;
  // Only the first SPS is kept, but every listed one must parse, because the PPS count follows the
  // whole SPS list.
  for (unsigned i = 0, n = avcc[5] & 0x1F; i < n; ++i) {
    const auto unit = readSizedUnit(avcc, pos);
    if (!unit) return {};
    if (!sps) sps = unit;
  }
  // The PPS count octet must exist after the SPS list.
  if (pos >= avcc.size()) return {};
  std::optional<ByteSpan> pps;
  for (unsigned i = 0, n = avcc[pos++]; i < n; ++i) {
    const auto unit = readSizedUnit(avcc, pos);
    // Unlike the SPS list, a truncated PPS list only ends the loop and keeps a PPS already read.
    if (!unit) break;
    if (!pps) pps = unit;
  }
  if (!sps || !pps || sps->empty() || pps->empty()) return {};
  const Bytes rbsp = unescapeRbsp(*sps);
  // Octets 1 to 3 after the NAL header octet are printed as six hex digits, for example 64 00 1F
  // giving "64001F".
  if (rbsp.size() < 4) return {};
  char profileLevelId[8];
  std::snprintf(profileLevelId, sizeof profileLevelId, "%02X%02X%02X", rbsp[1], rbsp[2], rbsp[3]);
  return "a=fmtp:" + std::to_string(pt) +
         " packetization-mode=1;profile-level-id=" + profileLevelId +
         ";sprop-parameter-sets=" + base64(*sps) + "," + base64(*pps) + "\r\n";
}

// hvcC (ISO/IEC 14496-15 8.3.3.1): 22 octets of fields, numOfArrays, then per
// array: type (low 6 bits), numNalus (16), {len16, NAL}...
std::string h265Fmtp(ByteSpan hvcc, unsigned pt) {
  // Octet 22 holds the array count, so 23 octets are the minimum.
  if (hvcc.size() < 23) return {};
  std::optional<ByteSpan> vps, sps, pps;
  size_t pos = 23;
  for (unsigned a = 0, arrays = hvcc[22]; a < arrays; ++a) {
    // A truncated array header stops the scan; parameter sets found in earlier arrays still count.
    if (hvcc.size() - pos < 3) break;
    const unsigned type = hvcc[pos] & 0x3F;
    const unsigned count = (unsigned{hvcc[pos + 1]} << 8) | hvcc[pos + 2];
    pos += 3;
    // A truncated NAL list also stops all later arrays, since their offsets can no longer be
    // known.
    bool complete = true;
    for (unsigned i = 0; i < count && complete; ++i) {
      const auto unit = readSizedUnit(hvcc, pos);
      if (!unit) {
        complete = false;
        break;
      }
      // NAL types 32, 33 and 34 are VPS, SPS and PPS; when a type appears more than once, the last
      // unit wins.
      if (type == 32) vps = unit;
      if (type == 33) sps = unit;
      if (type == 34) pps = unit;
    }
    if (!complete) break;
  }
  if (!vps || !sps || !pps) return {};
  // profile_tier_level starts 6 octets into the VPS: 2 of NAL header, 4 of VPS fields.
  const Bytes rbsp = unescapeRbsp(*vps);
  // Octet 17 is read, so at least 18 octets must remain after unescaping.
  if (rbsp.size() < 18) return {};
  // Octet 6 packs profile space (2 bits), tier flag (1 bit) and profile id (5 bits); 0x01 gives
  // space 0, tier 0, profile 1.
  const unsigned profileSpace = rbsp[6] >> 6;
  const unsigned tierFlag = (rbsp[6] >> 5) & 1;
  const unsigned profileId = rbsp[6] & 0x1F;
  const unsigned levelId = rbsp[17];
  // Octets 11 to 16 become twelve hex digits; octets 7 to 10 are not used.
  const std::string interop = upperHex(ByteSpan(rbsp.data() + 11, 6));
  return "a=fmtp:" + std::to_string(pt) + " profile-space=" + std::to_string(profileSpace) +
         ";profile-id=" + std::to_string(profileId) + ";tier-flag=" + std::to_string(tierFlag) +
         ";level-id=" + std::to_string(levelId) + ";interop-constraints=" + interop +
         ";sprop-vps=" + base64(*vps) + ";sprop-sps=" + base64(*sps) +
         ";sprop-pps=" + base64(*pps) + "\r\n";
}

std::string rtpmap(unsigned pt, std::string_view name, unsigned clock, unsigned channels = 1) {
  std::string line =
      "a=rtpmap:" + std::to_string(pt) + " " + std::string(name) + "/" + std::to_string(clock);
  // The channel count is appended only when it differs from 1, so mono is written as name/clock.
  if (channels != 1) line += "/" + std::to_string(channels);
  return line + "\r\n";
}

unsigned audioRate(const TrackInfo& track) {
  return static_cast<unsigned>(track.samplingFrequency);
}

// A track that claims no channels is taken as mono rather than described as "/0".
unsigned audioChannels(const TrackInfo& track) {
  // Counts above 255 are capped at 255.
  return static_cast<unsigned>(std::clamp<uint64_t>(track.channels, 1, 255));
}

}  // namespace

std::optional<TrackRtpDescription> describeTrackForRtp(const TrackInfo& track,
                                                       std::string_view mimeType,
                                                       unsigned dynamicPayloadType) {
  const unsigned pt = dynamicPayloadType;
  const ByteSpan codecPrivate = track.codecPrivate;
  // payloadType starts as the dynamic type; only MPEG audio replaces it.
  TrackRtpDescription description{pt, {}, {}};
  if (mimeType == "video/H264") {
    description.rtpmapLine = rtpmap(pt, "H264", 90000);
    description.fmtpLine = h264Fmtp(codecPrivate, pt);
  } else if (mimeType == "video/H265") {
    description.rtpmapLine = rtpmap(pt, "H265", 90000);
    description.fmtpLine = h265Fmtp(codecPrivate, pt);
  } else if (mimeType == "video/VP8") {
    description.rtpmapLine = rtpmap(pt, "VP8", 90000);
  } else if (mimeType == "video/VP9") {
    description.rtpmapLine = rtpmap(pt, "VP9", 90000);
  } else if (mimeType == "video/THEORA") {
    description.rtpmapLine = rtpmap(pt, "THEORA", 90000);
  } else if (mimeType == "video/RAW") {
    description.rtpmapLine = rtpmap(pt, "RAW", 90000);
  } else if (mimeType == "audio/OPUS") {
    // Opus is always 48000 Hz with two channels, whatever the track states.
    description.rtpmapLine = rtpmap(pt, "OPUS", 48000, 2);
  } else if (mimeType == "audio/AAC") {
    // AAC takes the track's rate and channels, and config is the whole CodecPrivate in hex, which
    // is empty when the track has none.
    description.rtpmapLine = rtpmap(pt, "MPEG4-GENERIC", audioRate(track), audioChannels(track));
    description.fmtpLine = "a=fmtp:" + std::to_string(pt) +
                           " streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;"
                           "indexlength=3;indexdeltalength=3;config=" +
                           upperHex(codecPrivate) + "\r\n";
  } else if (mimeType == "audio/L16") {
    description.rtpmapLine = rtpmap(pt, "L16", audioRate(track), audioChannels(track));
  } else if (mimeType == "audio/AC3") {
    description.rtpmapLine = rtpmap(pt, "AC3", audioRate(track));
  } else if (mimeType == "audio/VORBIS") {
    description.rtpmapLine = rtpmap(pt, "VORBIS", audioRate(track), audioChannels(track));
  } else if (mimeType == "audio/MPEG") {
    description.payloadType = 14;  // static MPA payload type: no rtpmap line
  } else if (mimeType == "text/T140") {
    description.rtpmapLine = rtpmap(pt, "T140", 1000);
  } else {
    return std::nullopt;
  }
  return description;
}

}  // namespace streamkit::mkv
