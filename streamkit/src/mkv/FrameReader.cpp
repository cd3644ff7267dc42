/*
 * Pulls blocks from the parser, keeps those of the wanted tracks, and expands each one into a
 * queue of frames that next hands out one per call. The queue is refilled only once it has been
 * drained. Times are the cluster ticks plus the block ticks, scaled to nanoseconds with saturating
 * arithmetic so that extreme timestamps clamp instead of wrapping. Frames are spans into the
 * parser's current block or into joined copies held here, and both are replaced on each refill.
 */
#include "mkv/FrameReader.h"

#include <limits>

#include "mkv/MatroskaCodecs.h"

namespace streamkit::mkv {
namespace {

// Clamps by the sign of a when the product, or b itself, leaves the int64 range.
int64_t saturatingMultiply(int64_t a, uint64_t b) {
  int64_t result = 0;
  if (b > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      __builtin_mul_overflow(a, static_cast<int64_t>(b), &result)) {
    return a < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return result;
}

// On overflow the sign of b decides the direction, since only adding a value of the same sign can
// overflow.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t result = 0;
  if (__builtin_add_overflow(a, b, &result)) {
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  return result;
}

}  // namespace

FrameReader::FrameReader(MatroskaParser& parser, const MatroskaHeaders& headers,
                         const std::vector<uint64_t>& trackNumbers)
    : m_parser(parser), m_timestampScaleNs(headers.info.timestampScaleNs) {
  for (const TrackInfo& track : headers.tracks) {
    bool wanted = false;
    for (const uint64_t number : trackNumbers) wanted = wanted || number == track.number;
    if (!wanted) continue;
    const std::string mime = mimeTypeForCodecId(track.codecId);
    TrackState state;
    // Only H.264 and H.265 tracks get a NAL length size; for all others it stays 0 and their
    // frames pass through whole.
    if (mime == "video/H264" || mime == "video/H265") {
      state.nalLengthSize = nalLengthSize(mime, track.codecPrivate);
    }
    state.defaultDurationNs = track.defaultDurationNs;
    state.strippedHeader = track.strippedHeader;
    m_tracks.emplace(track.number, std::move(state));
  }
}

ParseStatus FrameReader::next(DemuxedFrame& out, std::string* reason) {
  // Loops past blocks of unwanted tracks and past blocks that yield no frames, such as an AVC
  // block with no complete NAL unit.
  while (m_nextPending >= m_pending.size()) {
    // Clearing here invalidates the spans handed out earlier, which is why a frame's data lasts
    // only until the next call.
    m_pending.clear();
    m_joined.clear();
    m_nextPending = 0;
    const ParseStatus status = m_parser.nextBlock(m_block, reason);
    if (status != ParseStatus::kOk) return status;
    const auto track = m_tracks.find(m_block.block.trackNumber);
    if (track == m_tracks.end()) continue;
    // All frames queued from one block belong to the same track, so the track is stored once per
    // block.
    m_blockTrack = track->first;
    queueBlock(m_block, track->second);
  }
  const PendingFrame& frame = m_pending[m_nextPending++];
  out.trackNumber = m_blockTrack;
  out.timeNs = frame.timeNs;
  out.data = frame.data;
  return ParseStatus::kOk;
}

void FrameReader::queueBlock(const BlockView& view, const TrackState& track) {
  // Example: cluster 1000 ticks, block -5 and a scale of 1,000,000 ns give 995,000,000 ns.
  const int64_t ticks = saturatingAdd(view.clusterTimestamp, view.block.relativeTimestamp);
  const int64_t blockTimeNs = saturatingMultiply(ticks, m_timestampScaleNs);

  // The joined copies must not move while spans point into them.
  if (!track.strippedHeader.empty()) m_joined.reserve(view.block.frames.size());

  for (size_t lace = 0; lace < view.block.frames.size(); ++lace) {
    const FrameRange& range = view.block.frames[lace];
    ByteSpan frame = view.payload.subspan(range.offset, range.size);
    if (!track.strippedHeader.empty()) {
      std::vector<uint8_t>& joined = m_joined.emplace_back(track.strippedHeader);
      joined.insert(joined.end(), frame.begin(), frame.end());
      frame = joined;
    }
    // Example: lace 2 with a 20 ms default duration is 40 ms after the block time.
    const int64_t timeNs = saturatingAdd(
        blockTimeNs, saturatingMultiply(static_cast<int64_t>(lace), track.defaultDurationNs));
    if (track.nalLengthSize == 0) {
      m_pending.push_back(PendingFrame{frame, timeNs});
      continue;
    }
    // Every NAL unit of a frame shares that frame's time.
    for (const ByteSpan unit : splitLengthPrefixedNalUnits(frame, track.nalLengthSize)) {
      m_pending.push_back(PendingFrame{unit, timeNs});
    }
  }
}

}  // namespace streamkit::mkv
