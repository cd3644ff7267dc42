#pragma once

// Turns the blocks of the chosen tracks into the frames a reader delivers, in
// file order:
//   - laced blocks give one frame per lace, each DefaultDuration later;
//   - header-stripped bytes go back in front of each frame;
//   - H.264 and H.265 blocks give one NAL unit per frame, length prefix removed;
//   - blocks of other tracks are passed over.
// Times are in nanoseconds from the start of the file's timeline, so the
// caller can anchor them to a clock.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mkv/MatroskaParser.h"

namespace streamkit::mkv {

struct DemuxedFrame {
  uint64_t trackNumber = 0;
  int64_t timeNs = 0;
  ByteSpan data;  // valid until the next call of next()
};

class FrameReader {
 public:
  FrameReader(MatroskaParser& parser, const MatroskaHeaders& headers,
              const std::vector<uint64_t>& trackNumbers);
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // kOk: out holds the next frame. kNeedMore: end of the file. kMalformed: the
  // file cannot be read further (reason says why); treat it as its end.
  ParseStatus next(DemuxedFrame& out, std::string* reason = nullptr);

 private:
  struct TrackState {
    size_t nalLengthSize = 0;  // 0: frames are not split into NAL units
    uint64_t defaultDurationNs = 0;
    std::vector<uint8_t> strippedHeader;
  };
  struct PendingFrame {
    ByteSpan data;
    int64_t timeNs = 0;
  };

  void queueBlock(const BlockView& view, const TrackState& track);

  MatroskaParser& m_parser;
  uint64_t m_timestampScaleNs;
  std::map<uint64_t, TrackState> m_tracks;
  BlockView m_block;
  uint64_t m_blockTrack = 0;
  std::vector<std::vector<uint8_t>> m_joined;  // frames rebuilt with their stripped header
  std::vector<PendingFrame> m_pending;
  size_t m_nextPending = 0;
};

}  // namespace streamkit::mkv
