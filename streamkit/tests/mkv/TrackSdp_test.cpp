/*
 * Checks the SDP lines that describeTrackForRtp produces for each Matroska codec, comparing the
 * rtpmap and fmtp text exactly with payload type 96. TrackInfo records built here carry codec
 * private data in the avcC and hvcC layouts, and parameter sets appear base64 encoded in fmtp.
 * Private data that is too short, or whose counts overrun its bytes, yields an empty fmtp while
 * the rtpmap line stays.
 */
#include "mkv/TrackSdp.h"

#include <gtest/gtest.h>

#include "EbmlTestWriter.h"
#include "mkv/MatroskaCodecs.h"

namespace streamkit::mkv {
namespace {

using mkvtest::Bytes;
using mkvtest::cat;

const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5,
                    0xC0, 0x44, 0x00, 0x00, 0x03, 0x00, 0x04, 0x00};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};

// Fixed header octets, then the SPS and PPS, each behind its length; each size is stored in one
// octet.
Bytes avcc(const Bytes& sps, const Bytes& pps) {
  Bytes out = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, static_cast<uint8_t>(sps.size())};
  out = cat({out, sps, Bytes{0x01, 0x00, static_cast<uint8_t>(pps.size())}, pps});
  return out;
}

// One array holding a single NAL unit of the given type, with the type octet's top bit set.
Bytes hvccArray(uint8_t type, const Bytes& nal) {
  return cat(
      {Bytes{static_cast<uint8_t>(0x80 | type), 0x00, 0x01, 0x00, static_cast<uint8_t>(nal.size())},
       nal});
}

Bytes hvcc() {
  const Bytes vps = {0x40, 0x01, 0x0C, 0x01, 0xFF, 0xFF, 0x01, 0x60, 0x00, 0x00, 0x03, 0x00,
                     0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x78, 0x95, 0x98, 0x09};
  const Bytes sps = {0x42, 0x01, 0x01, 0x01, 0x60};
  const Bytes pps = {0x44, 0x01, 0xC1, 0x72, 0xB4, 0x62, 0x40};
  // A 23-octet fixed header left zero apart from the version, length-size and array-count octets.
  // The count of 3 matches the arrays appended.
  Bytes header(23, 0);
  header[0] = 1;
  header[21] = 0x0F;  // lengthSizeMinusOne 3
  header[22] = 3;
  return cat({header, hvccArray(32, vps), hvccArray(33, sps), hvccArray(34, pps)});
}

// Builds track number 1, defaulting to 48000 Hz stereo.
TrackInfo track(const std::string& codecId, Bytes codecPrivate = {}, double rate = 48000,
                uint64_t channels = 2) {
  TrackInfo info;
  info.number = 1;
  info.codecId = codecId;
  info.codecPrivate = std::move(codecPrivate);
  info.samplingFrequency = rate;
  info.channels = channels;
  return info;
}

// Opus is described as 48000/2 whatever the track's rate and channels, AAC's config is its private
// data in hex, and mono L16 omits the channel count. MPEG audio gets empty lines but still a
// value.
TEST(TrackSdpTest, DescribesEachCodec) {
  const struct {
    const char* name;
    TrackInfo info;
    std::string rtpmap;
    std::string fmtp;
  } cases[] = {
      {"h264", track("V_MPEG4/ISO/AVC", avcc(kSps, kPps)), "a=rtpmap:96 H264/90000\r\n",
       "a=fmtp:96 packetization-mode=1;profile-level-id=42C01E;"
       "sprop-parameter-sets=Z0LAHtoCgL/lwEQAAAMABAA=,aM48gA==\r\n"},
      {"h264 without pps", track("V_MPEG4/ISO/AVC", avcc(kSps, {})), "a=rtpmap:96 H264/90000\r\n",
       ""},
      {"h264 avcC cut short", track("V_MPEG4/ISO/AVC", {0x01, 0x42}), "a=rtpmap:96 H264/90000\r\n",
       ""},
      {"h265", track("V_MPEGH/ISO/HEVC", hvcc()), "a=rtpmap:96 H265/90000\r\n",
       "a=fmtp:96 profile-space=0;profile-id=1;tier-flag=0;level-id=120;"
       "interop-constraints=900000000000;sprop-vps=QAEMAf//AWAAAAMAkAAAAwAAAwB4lZgJ;"
       "sprop-sps=QgEBAWA=;sprop-pps=RAHBcrRiQA==\r\n"},
      {"vp8", track("V_VP8"), "a=rtpmap:96 VP8/90000\r\n", ""},
      {"vp9", track("V_VP9"), "a=rtpmap:96 VP9/90000\r\n", ""},
      {"opus", track("A_OPUS", {'O', 'p', 'u', 's'}, 44100, 1), "a=rtpmap:96 OPUS/48000/2\r\n", ""},
      {"aac", track("A_AAC", {0x11, 0x90}, 48000, 2), "a=rtpmap:96 MPEG4-GENERIC/48000/2\r\n",
       "a=fmtp:96 streamtype=5;profile-level-id=1;mode=AAC-hbr;sizelength=13;indexlength=3;"
       "indexdeltalength=3;config=1190\r\n"},
      {"l16 mono", track("A_PCM/INT/BIG", {}, 44100, 1), "a=rtpmap:96 L16/44100\r\n", ""},
      {"mpeg audio (static payload type)", track("A_MPEG/L3"), "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The MIME type comes from the codec ID, so this also covers mimeTypeForCodecId.
    const auto description = describeTrackForRtp(c.info, mimeTypeForCodecId(c.info.codecId), 96);
    ASSERT_TRUE(description.has_value());
    EXPECT_EQ(description->rtpmapLine, c.rtpmap);
    EXPECT_EQ(description->fmtpLine, c.fmtp);
  }
}

TEST(TrackSdpTest, JpegHasNoRtpDescription) {
  // JPEG and an empty MIME type both return no description, unlike MPEG audio, which returns empty
  // lines.
  EXPECT_FALSE(describeTrackForRtp(track("V_MJPEG"), "video/JPEG", 96).has_value());
  EXPECT_FALSE(describeTrackForRtp(track("V_AV1"), "", 96).has_value());
}

TEST(TrackSdpTest, HostileParameterSetsGiveNoFmtp) {
  // Counts that promise more parameter sets than there are bytes.
  Bytes lying = avcc(kSps, kPps);
  // Raises the SPS count well past the sets present.
  lying[5] = 0xFF;
  EXPECT_EQ(describeTrackForRtp(track("V_MPEG4/ISO/AVC", lying), "video/H264", 96)->fmtpLine, "");
  Bytes hevc = hvcc();
  // An array count of 200, with the last three octets removed, leaves the final array cut short.
  hevc[22] = 200;
  hevc.resize(hevc.size() - 3);
  EXPECT_EQ(describeTrackForRtp(track("V_MPEGH/ISO/HEVC", hevc), "video/H265", 96)->fmtpLine, "");
}

}  // namespace
}  // namespace streamkit::mkv
