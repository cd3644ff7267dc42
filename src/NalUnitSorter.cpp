/*
 * Splits an Annex B H.264 or H.265 buffer into NAL units and sorts them into format notices, key
 * frames and delta frames. Parameter sets are kept in the caller's parameterSets across calls.
 * sortNalUnits finds the units, reads each type from its header byte and dispatches to sortH264 or
 * sortH265. These store VPS, SPS and PPS through keep, push a kFormat entry for each SPS, and
 * return a frame kind for the other types. Output follows input order, and any codec other than
 * "H265" is parsed as H.264.
 */
#include "NalUnitSorter.h"

#include <optional>
#include <utility>

#include "ScalerGeometry.h"
#include "common_video/h264/h264_common.h"
#include "common_video/h264/sps_parser.h"
#include "common_video/h265/h265_common.h"
#include "common_video/h265/h265_sps_parser.h"
#include "rtc_base/logging.h"

namespace {

using Size = std::optional<std::pair<uint32_t, uint32_t>>;

// An SPS that does not parse still yields a kFormat entry, with width and height left at their
// defaults; a size over kMaxScaledSide on either side is logged but not recorded.
SortedNalUnit format(Size size) {
  SortedNalUnit sorted;
  sorted.kind = SortedNalUnit::Kind::kFormat;
  if (!size) {
    RTC_LOG(LS_ERROR) << "cannot parse sps";
    return sorted;
  }
  RTC_LOG(LS_INFO) << "LiveVideoSource:onData SPS set format " << size->first << "x"
                   << size->second;
  if (size->first <= kMaxScaledSide && size->second <= kMaxScaledSide) {
    sorted.width = static_cast<int>(size->first);
    sorted.height = static_cast<int>(size->second);
  }
  return sorted;
}

// Appends a unit, start code included, to the stored parameter sets; restart clears them first, so
// an H.264 SPS or an H.265 VPS begins a new set. The limit is checked against the size after any
// restart, and a unit that would exceed it is dropped, leaving the old sets as they were.
void keep(std::vector<uint8_t>& parameterSets, const uint8_t* begin, const uint8_t* end,
          bool restart) {
  const size_t kept = restart ? 0 : parameterSets.size();
  if (kept + static_cast<size_t>(end - begin) > kMaxParameterSetBytes) {
    RTC_LOG(LS_WARNING) << "LiveVideoSource:onData parameter sets beyond "
                        << kMaxParameterSetBytes << " bytes ignored";
    return;
  }
  if (restart) parameterSets.clear();
  parameterSets.insert(parameterSets.end(), begin, end);
}

Size h264Size(const uint8_t* payload, size_t size) {
  // The one-byte H.264 NAL header is skipped before the SPS parser; h265Size skips the two-byte
  // H.265 header the same way.
  if (size < 1) return std::nullopt;
  const auto sps = webrtc::SpsParser::ParseSps(payload + 1, size - 1);
  if (!sps) return std::nullopt;
  return std::make_pair(sps->width, sps->height);
}

Size h265Size(const uint8_t* payload, size_t size) {
  if (size < 2) return std::nullopt;
  const auto sps = webrtc::H265SpsParser::ParseSps(payload + 2, size - 2);
  if (!sps) return std::nullopt;
  return std::make_pair(sps->width, sps->height);
}

// The kind of a unit, storing parameter sets; nullopt when it yields no frame.
std::optional<SortedNalUnit::Kind> sortH264(int type, const uint8_t* begin, const uint8_t* end,
                                            const uint8_t* payload, size_t payloadSize,
                                            std::vector<uint8_t>& parameterSets,
                                            std::vector<SortedNalUnit>& sorted) {
  // SEI is dropped, and a PPS that arrives before its SPS is erased when that SPS restarts the
  // set. Every type not listed, including non-IDR slices, becomes a delta frame.
  switch (type) {
    case webrtc::H264::kSei:
      return std::nullopt;
    case webrtc::H264::kPps:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData PPS";
      keep(parameterSets, begin, end, false);
      return std::nullopt;
    case webrtc::H264::kSps:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData SPS";
      keep(parameterSets, begin, end, true);
      sorted.push_back(format(h264Size(payload, payloadSize)));
      return std::nullopt;
    case webrtc::H264::kIdr:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData IDR";
      return SortedNalUnit::Kind::kKeyFrame;
    default:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData SLICE NALU:" << type;
      return SortedNalUnit::Kind::kDeltaFrame;
  }
}

std::optional<SortedNalUnit::Kind> sortH265(int type, const uint8_t* begin, const uint8_t* end,
                                            const uint8_t* payload, size_t payloadSize,
                                            std::vector<uint8_t>& parameterSets,
                                            std::vector<SortedNalUnit>& sorted) {
  switch (type) {
    case webrtc::H265::kVps:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData VPS";
      keep(parameterSets, begin, end, true);
      return std::nullopt;
    case webrtc::H265::kSps:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData SPS";
      keep(parameterSets, begin, end, false);
      sorted.push_back(format(h265Size(payload, payloadSize)));
      return std::nullopt;
    case webrtc::H265::kPps:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData PPS";
      keep(parameterSets, begin, end, false);
      return std::nullopt;
    // Only these two IDR types make key frames; every other unlisted type is a delta frame.
    case webrtc::H265::kIdrWRadl:
    case webrtc::H265::kIdrNLp:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData IDR";
      return SortedNalUnit::Kind::kKeyFrame;
    default:
      RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData SLICE NALU:" << type;
      return SortedNalUnit::Kind::kDeltaFrame;
  }
}

}  // namespace

std::vector<SortedNalUnit> sortNalUnits(const std::string& codec, const uint8_t* buffer,
                                        size_t length, std::vector<uint8_t>& parameterSets) {
  const bool h265 = codec == "H265";
  std::vector<SortedNalUnit> sorted;
  if (buffer == nullptr) return sorted;
  const std::vector<webrtc::H264::NaluIndex> units =
      h265 ? webrtc::H265::FindNaluIndices(buffer, length)
           : webrtc::H264::FindNaluIndices(buffer, length);
  RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData nbNalu:" << units.size();
  for (const webrtc::H264::NaluIndex& unit : units) {
    const uint8_t* begin = buffer + unit.start_offset;
    const uint8_t* payload = buffer + unit.payload_start_offset;
    const uint8_t* end = payload + unit.payload_size;
    // An empty payload reads as header 0 instead of a byte past the unit.
    const uint8_t header = unit.payload_size > 0 ? *payload : 0;
    const int type = h265 ? static_cast<int>(webrtc::H265::ParseNaluType(header))
                          : static_cast<int>(webrtc::H264::ParseNaluType(header));
    RTC_LOG(LS_VERBOSE) << "LiveVideoSource:onData NALU type:" << type
                        << " payload_size:" << unit.payload_size
                        << " payload_start_offset:" << unit.payload_start_offset
                        << " start_offset:" << unit.start_offset;
    const std::optional<SortedNalUnit::Kind> kind =
        h265 ? sortH265(type, begin, end, payload, unit.payload_size, parameterSets, sorted)
             : sortH264(type, begin, end, payload, unit.payload_size, parameterSets, sorted);
    // Parameter sets and SEI produce no frame entry here.
    if (!kind) continue;
    SortedNalUnit frame;
    frame.kind = *kind;
    if (*kind == SortedNalUnit::Kind::kKeyFrame) {
      frame.content.reserve(parameterSets.size() + static_cast<size_t>(end - begin));
      // A key frame's content is the stored parameter sets followed by its own unit. Each unit
      // becomes a separate frame, so slices of one picture are not merged.
      frame.content = parameterSets;
    }
    frame.content.insert(frame.content.end(), begin, end);
    sorted.push_back(std::move(frame));
  }
  return sorted;
}
