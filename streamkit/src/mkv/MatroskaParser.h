#pragma once

// Walks a Matroska file in order: first the EBML header and the segment's
// header elements up to the first Cluster, then the blocks of the clusters one
// by one. It reads through a ByteSource so that the same code serves files and
// memory; only the element being decoded is held in memory, and every element
// that is read whole has a size cap.
//
// Clusters and the Segment may have unknown size (live recordings): they are
// entered, not skipped, so their end is simply the next element that is not a
// child. Any other element of unknown size cannot be skipped and ends the walk.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mkv/EbmlReader.h"
#include "mkv/MatroskaBlock.h"
#include "mkv/MatroskaHeaders.h"

namespace streamkit::mkv {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Copies up to out.size() octets from offset; fewer only at the end of the
  // input. nullopt on a read error.
  virtual std::optional<size_t> readAt(uint64_t offset, std::span<uint8_t> out) = 0;
};

class MemoryByteSource final : public ByteSource {
 public:
  explicit MemoryByteSource(ByteSpan data) : m_data(data) {}
  std::optional<size_t> readAt(uint64_t offset, std::span<uint8_t> out) override;

 private:
  ByteSpan m_data;
};

struct MatroskaHeaders {
  std::string docType;
  SegmentInfo info;
  std::vector<TrackInfo> tracks;
};

// A block as read from a cluster. payload is valid until the next nextBlock().
struct BlockView {
  Block block;
  ByteSpan payload;
  int64_t clusterTimestamp = 0;  // in timestamp-scale units
};

class MatroskaParser {
 public:
  static constexpr uint64_t kMaxHeaderElementSize = 16u << 20;  // Info, Tracks, SeekHead, EBML
  static constexpr uint64_t kMaxBlockSize = 64u << 20;          // SimpleBlock, BlockGroup

  explicit MatroskaParser(ByteSource& source) : m_source(source) {}
  MatroskaParser(const MatroskaParser&) = delete;
  MatroskaParser& operator=(const MatroskaParser&) = delete;

  // kMalformed with reason "File does not begin with an EBML header" when the
  // first element is not the EBML header. A file that ends before its first
  // cluster still yields the tracks read so far.
  Parsed<MatroskaHeaders> readHeaders();

  // kOk: out holds the next block. kNeedMore: the input has ended (a block cut
  // short by the end of the file counts as the end). kMalformed: the walk
  // cannot go on; reason says why. Blocks that are too large or whose lacing is
  // broken are skipped and counted, and the walk goes on behind them.
  ParseStatus nextBlock(BlockView& out, std::string* reason = nullptr);

  uint64_t skippedBlocks() const { return m_skippedBlocks; }

 private:
  Parsed<ElementHeader> headerAt(uint64_t offset);
  // Reads size octets at offset into m_buffer; kNeedMore when the input ends first.
  ParseStatus readPayload(uint64_t offset, uint64_t size);
  Parsed<bool> readHeaderElement(const ElementHeader& header, uint64_t offset,
                                 MatroskaHeaders& headers, std::optional<uint64_t>& tracksAt);
  ParseStatus readBlockElement(const ElementHeader& header, BlockView& out, std::string* reason);

  ByteSource& m_source;
  std::vector<uint8_t> m_buffer;
  uint64_t m_pos = 0;
  uint64_t m_segmentEnd = UINT64_MAX;
  int64_t m_clusterTimestamp = 0;
  uint64_t m_skippedBlocks = 0;
  bool m_headersRead = false;
};

}  // namespace streamkit::mkv
