#pragma once

// Parsers for the Matroska header elements that precede the clusters: the EBML
// header, the segment's SeekHead and Info, and Tracks (RFC 9559, sections 5.1.1
// to 5.1.4). Each takes the complete payload of its element.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mkv/EbmlReader.h"

namespace streamkit::mkv {

inline constexpr uint64_t kDefaultTimestampScaleNs = 1000000;

enum class TrackType : uint64_t {
  kVideo = 1,
  kAudio = 2,
  kSubtitle = 0x11,
};

struct TrackInfo {
  uint64_t number = 0;
  uint64_t type = 0;  // TrackType value, or another one we do not read
  bool enabled = true;
  bool isDefault = true;
  bool forced = false;
  uint64_t defaultDurationNs = 0;
  std::string name;
  std::string language;  // empty when the file gives none
  std::string codecId;
  std::vector<uint8_t> codecPrivate;
  uint64_t pixelWidth = 0;
  uint64_t pixelHeight = 0;
  double samplingFrequency = 8000.0;
  uint64_t channels = 2;
  uint64_t bitDepth = 0;
  // Header stripping (ContentCompAlgo 3): these bytes go back in front of every frame.
  std::vector<uint8_t> strippedHeader;
  // zlib, bzlib, LZO or encryption: the frames cannot be read as they are.
  bool unsupportedEncoding = false;
};

struct SegmentInfo {
  uint64_t timestampScaleNs = kDefaultTimestampScaleNs;
  double duration = 0.0;  // in timestamp-scale units; 0 when absent
};

// The EBML header's DocType ("matroska", "webm"); it is read but not checked.
Parsed<std::string> parseEbmlHeader(ByteSpan payload);

Parsed<SegmentInfo> parseInfo(ByteSpan payload);

// Tracks without a usable TrackNumber (0 or repeated) are left out.
Parsed<std::vector<TrackInfo>> parseTracks(ByteSpan payload);

// Segment-relative position of the first Tracks element listed in a SeekHead.
Parsed<std::optional<uint64_t>> parseSeekHeadTracksPosition(ByteSpan payload);

}  // namespace streamkit::mkv
