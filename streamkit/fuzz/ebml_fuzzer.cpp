// Whole Matroska files from memory: headers, track choice, SDP lines and every
// frame. Frames must lie inside the reader's buffers and the walk must end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "mkv/FrameReader.h"
#include "mkv/MatroskaCodecs.h"
#include "mkv/MatroskaParser.h"
#include "mkv/TrackSdp.h"

using namespace streamkit::mkv;  // NOLINT: fuzz target

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  MemoryByteSource source(ByteSpan(data, size));
  MatroskaParser parser(source);
  const auto headers = parser.readHeaders();
  if (!headers.ok()) return 0;

  for (const TrackInfo& track : headers.value.tracks) {
    const std::string mime = mimeTypeForCodecId(track.codecId);
    if (const auto sdp = describeTrackForRtp(track, mime, 96)) {
      if (!sdp->fmtpLine.empty() && sdp->fmtpLine.back() != '\n') std::abort();
    }
  }
  const auto chosen = chooseTracks(headers.value.tracks, "eng");
  FrameReader reader(parser, headers.value, chosen);
  DemuxedFrame frame;
  size_t frames = 0;
  while (reader.next(frame) == ParseStatus::kOk) {
    // Every frame is readable where it points; one frame per input octet at most
    // (laces and NAL units take at least one).
    volatile uint8_t sink = 0;
    for (const uint8_t byte : frame.data) sink = sink ^ byte;
    if (++frames > size + 256) std::abort();
  }
  return 0;
}
