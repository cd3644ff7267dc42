/*
 * Maps Matroska CodecIDs to MIME types through an ordered table in which the first match wins. It
 * also picks one track per kind by score and reads NAL length prefixes for AVC and HEVC.
 * chooseTracks uses the same mapping as a filter, so a track whose codec has no MIME type is never
 * chosen. The NAL helpers return spans into the frame and copy no bytes.
 */
#include "mkv/MatroskaCodecs.h"

#include <algorithm>
#include <array>

namespace streamkit::mkv {
namespace {

struct CodecMapping {
  std::string_view codecId;
  bool prefix;  // matches CodecIDs that start with codecId
  std::string_view mimeType;
};

// Exact entries reject longer IDs: A_PCM/INT/LIT matches no entry, so little-endian PCM gets no
// MIME type.
constexpr std::array kCodecMappings = {
    CodecMapping{"V_MPEG4/ISO/AVC", false, "video/H264"},
    CodecMapping{"V_MPEGH/ISO/HEVC", false, "video/H265"},
    CodecMapping{"V_VP8", true, "video/VP8"},
    CodecMapping{"V_VP9", true, "video/VP9"},
    CodecMapping{"V_MJPEG", true, "video/JPEG"},
    CodecMapping{"V_THEORA", true, "video/THEORA"},
    CodecMapping{"V_UNCOMPRESSED", true, "video/RAW"},
    CodecMapping{"A_OPUS", false, "audio/OPUS"},
    CodecMapping{"A_AAC", true, "audio/AAC"},
    CodecMapping{"A_MPEG", true, "audio/MPEG"},
    CodecMapping{"A_AC3", true, "audio/AC3"},
    CodecMapping{"A_VORBIS", true, "audio/VORBIS"},
    CodecMapping{"A_PCM/INT/BIG", false, "audio/L16"},
    CodecMapping{"S_TEXT", true, "text/T140"},
};

bool isKnownType(uint64_t type) {
  return type == static_cast<uint64_t>(TrackType::kVideo) ||
         type == static_cast<uint64_t>(TrackType::kAudio) ||
         type == static_cast<uint64_t>(TrackType::kSubtitle);
}

}  // namespace

std::string mimeTypeForCodecId(std::string_view codecId) {
  for (const CodecMapping& mapping : kCodecMappings) {
    const bool match =
        mapping.prefix ? codecId.starts_with(mapping.codecId) : codecId == mapping.codecId;
    if (match) return std::string(mapping.mimeType);
  }
  return {};
}

std::vector<uint64_t> chooseTracks(const std::vector<TrackInfo>& tracks,
                                   std::string_view preferredLanguage) {
  constexpr std::array kOrder = {TrackType::kVideo, TrackType::kAudio, TrackType::kSubtitle};
  std::vector<uint64_t> chosen;
  for (const TrackType type : kOrder) {
    const TrackInfo* best = nullptr;
    int bestScore = -1;
    for (const TrackInfo& track : tracks) {
      // The MIME type is rebuilt for each candidate; an empty result excludes the track.
      if (track.type != static_cast<uint64_t>(type) || !track.enabled || !isKnownType(track.type) ||
          track.unsupportedEncoding || mimeTypeForCodecId(track.codecId).empty()) {
        continue;
      }
      const int score = (track.forced ? 4 : 0) + (track.isDefault ? 2 : 0) +
                        (track.language == preferredLanguage ? 1 : 0);
      // best is set whenever scores tie, since bestScore starts at -1, below any real score (0 to
      // 7).
      if (score > bestScore || (score == bestScore && track.number < best->number)) {
        best = &track;
        bestScore = score;
      }
    }
    if (best) chosen.push_back(best->number);
  }
  return chosen;
}

size_t nalLengthSize(std::string_view mimeType, ByteSpan codecPrivate) {
  // hvcC keeps lengthSizeMinusOne in octet 21; avcC (and early HEVC tracks that
  // reused its layout) in octet 4.
  if (mimeType == "video/H265" && codecPrivate.size() >= 23) return (codecPrivate[21] & 0x03) + 1;
  // Example: an avcC octet 4 of 0xFF gives (0xFF & 3) + 1 = 4. H.265 CodecPrivate shorter than 23
  // octets also ends up here.
  if (codecPrivate.size() >= 5) return (codecPrivate[4] & 0x03) + 1;
  return 4;
}

std::vector<ByteSpan> splitLengthPrefixedNalUnits(ByteSpan frame, size_t lengthSize) {
  std::vector<ByteSpan> units;
  size_t pos = 0;
  // A whole prefix is needed before each unit; trailing octets shorter than a prefix are ignored.
  while (frame.size() - pos >= lengthSize) {
    uint64_t length = 0;
    for (size_t i = 0; i < lengthSize; ++i) length = (length << 8) | frame[pos + i];
    pos += lengthSize;
    // Example with 4-octet prefixes: 00 00 00 02 AA BB 00 00 00 09 CC yields one unit, AA BB, then
    // stops, since 9 exceeds the 1 octet left.
    if (length > frame.size() - pos) break;
    if (length > 0) units.push_back(frame.subspan(pos, static_cast<size_t>(length)));
    pos += static_cast<size_t>(length);
  }
  return units;
}

}  // namespace streamkit::mkv
