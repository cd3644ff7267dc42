/*
 * Tests the codec helpers the demuxer relies on. It covers mapping Matroska codec IDs to RTP MIME
 * types, choosing at most one track per kind, splitting length-prefixed NAL units, and reading the
 * NAL length size from codec private data.
 */
#include "mkv/MatroskaCodecs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EbmlTestWriter.h"

namespace streamkit::mkv {
namespace {

using mkvtest::Bytes;

TEST(MatroskaCodecsTest, MapsCodecIdsToMimeTypes) {
  const std::pair<const char*, const char*> cases[] = {
      {"V_MPEG4/ISO/AVC", "video/H264"},
      {"V_MPEGH/ISO/HEVC", "video/H265"},
      {"V_VP8", "video/VP8"},
      {"V_VP9", "video/VP9"},
      {"V_MJPEG", "video/JPEG"},
      {"A_OPUS", "audio/OPUS"},
      {"A_AAC/MPEG4/LC", "audio/AAC"},
      {"A_AAC", "audio/AAC"},
      {"A_PCM/INT/BIG", "audio/L16"},
      {"S_TEXT/UTF8", "text/T140"},
      {"A_PCM/INT/LIT", ""},
      {"A_FLAC", ""},
      {"V_AV1", ""},
      {"A_OPUS/EXTRA", ""},
  };
  for (const auto& [codecId, mime] : cases) EXPECT_EQ(mimeTypeForCodecId(codecId), mime) << codecId;
}

// When no codec is given, one is chosen by type: 1 gives VP9, 2 gives Opus, and any other type
// gives UTF-8 text. Each of these maps to a non-empty MIME type.
TrackInfo candidate(uint64_t number, uint64_t type, bool isDefault = false, bool forced = false,
                    std::string language = "und", std::string codecId = "") {
  TrackInfo t;
  t.number = number;
  t.type = type;
  t.isDefault = isDefault;
  t.forced = forced;
  t.language = std::move(language);
  t.codecId = codecId.empty() ? (type == 1   ? "V_VP9"
                                 : type == 2 ? "A_OPUS"
                                             : "S_TEXT/UTF8")
                              : codecId;
  return t;
}

TEST(MatroskaCodecsTest, ChoosesOneTrackPerKind) {
  const struct {
    const char* name;
    std::vector<TrackInfo> tracks;
    std::vector<uint64_t> chosen;
  } cases[] = {
      {"video then audio then subtitle",
       {candidate(3, 0x11), candidate(2, 2), candidate(1, 1)},
       {1, 2, 3}},
      {"ties go to the lowest number", {candidate(5, 1), candidate(4, 1), candidate(6, 1)}, {4}},
      {"default beats language",
       {candidate(1, 2, false, false, "eng"), candidate(2, 2, true)},
       {2}},
      {"language breaks a tie", {candidate(1, 2), candidate(2, 2, false, false, "eng")}, {2}},
      {"forced beats default", {candidate(1, 1, true), candidate(2, 1, false, true)}, {2}},
      {"unknown codec is passed over",
       {candidate(1, 2, true, false, "eng", "A_PCM/INT/LIT"), candidate(2, 2)},
       {2}},
      {"other track types are passed over", {candidate(1, 0x12), candidate(2, 1)}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result lists video, then audio, then subtitles (type 0x11). Within a kind, forced beats
    // default, default beats a match on the preferred language, and the lowest number breaks any
    // remaining tie.
    EXPECT_EQ(chooseTracks(c.tracks, "eng"), c.chosen);
  }
  std::vector<TrackInfo> disabled = {candidate(1, 1)};
  disabled[0].enabled = false;
  // A disabled track is never chosen, even when it is the only one.
  EXPECT_TRUE(chooseTracks(disabled, "eng").empty());
  std::vector<TrackInfo> compressed = {candidate(1, 1)};
  compressed[0].unsupportedEncoding = true;
  // A track flagged with an unsupported encoding is also left out.
  EXPECT_TRUE(chooseTracks(compressed, "eng").empty());
}

TEST(MatroskaCodecsTest, SplitsLengthPrefixedNalUnits) {
  // The prefixes give units of 2, 0 and 1 octets.
  const Bytes frame = {0, 0, 0, 2, 0x65, 0xAA, 0, 0, 0, 0, 0, 0, 0, 1, 0x06};
  const auto units = splitLengthPrefixedNalUnits(frame, 4);
  ASSERT_EQ(units.size(), 2u);  // the empty unit is skipped
  EXPECT_EQ(Bytes(units[0].begin(), units[0].end()), (Bytes{0x65, 0xAA}));
  EXPECT_EQ(Bytes(units[1].begin(), units[1].end()), (Bytes{0x06}));

  // A length past the end drops the rest; a partial prefix is ignored.
  EXPECT_EQ(splitLengthPrefixedNalUnits(Bytes{0, 1, 0x41, 0, 9, 0x41}, 2).size(), 1u);
  EXPECT_EQ(splitLengthPrefixedNalUnits(Bytes{0, 0, 0}, 4).size(), 0u);

  EXPECT_EQ(nalLengthSize("video/H264", Bytes{1, 0x42, 0, 0x1E, 0xFD}), 2u);
  // With no H.264 codec private data the length size falls back to 4.
  EXPECT_EQ(nalLengthSize("video/H264", Bytes{}), 4u);
  Bytes hvcc(23, 0);
  hvcc[21] = 0x0C;  // lengthSizeMinusOne 0
  EXPECT_EQ(nalLengthSize("video/H265", hvcc), 1u);
}

}  // namespace
}  // namespace streamkit::mkv
