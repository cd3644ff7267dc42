/*
 * Walks a Matroska file through a byte source by absolute offsets. It first reads the headers up
 * to the first Cluster, then each nextBlock call steps on to the next SimpleBlock or BlockGroup.
 * m_pos and m_segmentEnd carry the position between calls. m_buffer holds the last payload read,
 * so a BlockView's payload points into it only until the next read. nextBlock reads the headers
 * itself when readHeaders was not called first. Results are kOk, kNeedMore when the data ends, or
 * kMalformed.
 */
#include "mkv/MatroskaParser.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "mkv/MatroskaIds.h"

namespace streamkit::mkv {

std::optional<size_t> MemoryByteSource::readAt(uint64_t offset, std::span<uint8_t> out) {
  // An offset at or past the end reads zero bytes, which callers take as the data ending; this
  // source never returns nullopt.
  if (offset >= m_data.size()) return 0;
  const size_t count = std::min<uint64_t>(out.size(), m_data.size() - offset);
  if (count == 0) return 0;  // out may be an empty span without storage
  std::memcpy(out.data(), m_data.data() + offset, count);
  return count;
}

Parsed<ElementHeader> MatroskaParser::headerAt(uint64_t offset) {
  // Only the bytes actually read are passed on, so readElementHeader can tell a header cut by the
  // end of the data from a complete one.
  std::array<uint8_t, 12> bytes{};  // widest ID (4) plus widest size (8)
  const auto count = m_source.readAt(offset, bytes);
  // A null count means the source failed, unlike zero bytes at the end.
  if (!count) return Parsed<ElementHeader>::malformed("read error");
  return readElementHeader(ByteSpan(bytes.data(), *count));
}

ParseStatus MatroskaParser::readPayload(uint64_t offset, uint64_t size) {
  // Every caller caps size before this (kMaxHeaderElementSize, kMaxBlockSize, or 8 for a
  // timestamp); the buffer is reused across reads.
  m_buffer.resize(static_cast<size_t>(size));
  const auto count = m_source.readAt(offset, m_buffer);
  if (!count) return ParseStatus::kMalformed;
  // Fewer bytes than asked means the data ends inside the payload.
  return *count == size ? ParseStatus::kOk : ParseStatus::kNeedMore;
}

Parsed<MatroskaHeaders> MatroskaParser::readHeaders() {
  using Result = Parsed<MatroskaHeaders>;
  // Set first, so nextBlock does not read the headers again even after this call fails.
  m_headersRead = true;
  // A file shorter than the EBML header's ID is cut short only if what is
  // there matches the ID.
  std::array<uint8_t, 4> magic{};
  const auto magicCount = m_source.readAt(0, magic);
  if (!magicCount) return Result::malformed("read error");
  const std::array<uint8_t, 4> kEbmlMagic = {0x1A, 0x45, 0xDF, 0xA3};
  // For example, a 2-byte file of 1A 45 is kNeedMore, while two other bytes go on to be reported
  // as malformed. An empty file is also kNeedMore, since no bytes are compared.
  if (*magicCount < magic.size() &&
      std::equal(magic.begin(), magic.begin() + static_cast<long>(*magicCount),
                 kEbmlMagic.begin())) {
    return Result::needMore();
  }
  const auto ebml = headerAt(0);
  // A full magic whose size field runs past the end is cut short as well; any other start fails
  // the check below.
  if (ebml.status == ParseStatus::kNeedMore && *magicCount == magic.size() && magic == kEbmlMagic) {
    return Result::needMore();
  }
  if (!ebml.ok() || ebml.value.id != id::kEbml || ebml.value.unknownSize) {
    return Result::malformed("File does not begin with an EBML header");
  }
  if (ebml.value.size > kMaxHeaderElementSize) return Result::malformed("EBML header too large");
  const ParseStatus read = readPayload(ebml.value.headerSize, ebml.value.size);
  // Passes on kNeedMore or kMalformed from the read, with an empty value.
  if (read != ParseStatus::kOk) return Result{read, {}, "EBML header cut short"};

  MatroskaHeaders headers;
  const auto docType = parseEbmlHeader(m_buffer);
  if (!docType.ok()) return Result::failedAs(docType);
  headers.docType = docType.value;

  // Top level: skip anything up to the Segment.
  uint64_t pos = ebml.value.totalSize();
  uint64_t segmentStart = 0;
  // Only elements of known size can be stepped over at top level.
  for (;;) {
    const auto header = headerAt(pos);
    if (header.status == ParseStatus::kNeedMore) {
      // Position and end are equal, so a later nextBlock returns kNeedMore without reading.
      m_pos = pos;
      m_segmentEnd = pos;
      return Result::success(std::move(headers));  // a file without a segment has no tracks
    }
    if (!header.ok()) return Result::failedAs(header);
    if (header.value.id == id::kSegment) {
      segmentStart = pos + header.value.headerSize;
      // An unknown-size Segment runs to the end of the data. For example, a Segment header of 8
      // bytes at 40 with size 1000 gives segmentStart 48 and end 1048.
      m_segmentEnd = header.value.unknownSize ? UINT64_MAX : segmentStart + header.value.size;
      pos = segmentStart;
      break;
    }
    if (header.value.unknownSize) return Result::malformed("top-level element of unknown size");
    pos += header.value.totalSize();
  }

  // Segment children up to the first Cluster.
  bool haveTracks = false;
  std::optional<uint64_t> tracksAt;
  // Stops at the first Cluster, at the end of the data or at a wanted element cut short; m_pos is
  // then left at that element, so nextBlock starts there.
  while (pos < m_segmentEnd) {
    const auto header = headerAt(pos);
    if (header.status == ParseStatus::kNeedMore) break;
    if (!header.ok()) return Result::failedAs(header);
    if (header.value.id == id::kCluster) break;
    if (header.value.unknownSize) return Result::malformed("segment child of unknown size");
    // Marked before reading, so a Tracks element cut short still prevents the SeekHead lookup
    // below.
    if (header.value.id == id::kTracks) haveTracks = true;
    const auto element = readHeaderElement(header.value, pos, headers, tracksAt);
    if (element.status == ParseStatus::kNeedMore) break;
    if (!element.ok()) return Result::failedAs(element);
    pos += header.value.totalSize();
  }
  m_pos = pos;

  // Tracks written after the clusters are found through the SeekHead.
  if (!haveTracks && tracksAt && *tracksAt < UINT64_MAX - segmentStart &&
      segmentStart + *tracksAt > pos) {
    // The guard rejects offsets that would overflow or that point back into what was already
    // scanned. For example, segmentStart 48, SeekPosition 5000 and pos 300 read at 5048.
    const uint64_t at = segmentStart + *tracksAt;
    const auto header = headerAt(at);
    if (header.ok() && header.value.id == id::kTracks && !header.value.unknownSize) {
      const auto element = readHeaderElement(header.value, at, headers, tracksAt);
      // Only a malformed Tracks fails the file; a different or cut-short element at that spot
      // leaves the tracks empty.
      if (element.status == ParseStatus::kMalformed) return Result::failedAs(element);
    }
  }
  return Result::success(std::move(headers));
}

Parsed<bool> MatroskaParser::readHeaderElement(const ElementHeader& header, uint64_t offset,
                                               MatroskaHeaders& headers,
                                               std::optional<uint64_t>& tracksAt) {
  // Every other segment child is skipped without reading its payload.
  const bool wanted =
      header.id == id::kInfo || header.id == id::kTracks || header.id == id::kSeekHead;
  if (!wanted) return Parsed<bool>::success(true);
  if (header.size > kMaxHeaderElementSize) {
    return Parsed<bool>::malformed("header element of " + std::to_string(header.size) +
                                   " octets (at most " + std::to_string(kMaxHeaderElementSize) +
                                   ")");
  }
  const ParseStatus read = readPayload(offset + header.headerSize, header.size);
  // kMalformed here fails readHeaders, while kNeedMore makes it stop scanning and return what it
  // has.
  if (read != ParseStatus::kOk) return Parsed<bool>{read, false, "header element cut short"};

  if (header.id == id::kInfo) {
    auto info = parseInfo(m_buffer);
    if (!info.ok()) return Parsed<bool>::failedAs(info);
    headers.info = info.value;
  } else if (header.id == id::kTracks) {
    auto tracks = parseTracks(m_buffer);
    if (!tracks.ok()) return Parsed<bool>::failedAs(tracks);
    headers.tracks = std::move(tracks.value);
  } else if (!tracksAt) {
    // A broken SeekHead only loses a hint.
    const auto position = parseSeekHeadTracksPosition(m_buffer);
    // Once a SeekHead gives a Tracks position, later SeekHeads are not parsed.
    if (position.ok()) tracksAt = position.value;
  }
  return Parsed<bool>::success(true);
}

ParseStatus MatroskaParser::nextBlock(BlockView& out, std::string* reason) {
  // The reason is set only when the caller passed a place for it.
  auto fail = [reason](std::string why) {
    if (reason) *reason = std::move(why);
    return ParseStatus::kMalformed;
  };
  if (!m_headersRead) {
    const auto headers = readHeaders();
    if (headers.status == ParseStatus::kMalformed) return fail(headers.reason);
    if (headers.status == ParseStatus::kNeedMore) return ParseStatus::kNeedMore;
  }

  // Loops until a block is returned. Clusters and the segment are entered rather than skipped, so
  // their children come next in turn.
  while (m_pos < m_segmentEnd) {
    const auto header = headerAt(m_pos);
    if (header.status == ParseStatus::kNeedMore) return ParseStatus::kNeedMore;
    if (!header.ok())
      return fail("element at offset " + std::to_string(m_pos) + ": " + header.reason);
    const ElementHeader& h = header.value;

    if (h.id == id::kCluster || h.id == id::kSegment) {
      // Enter: the children follow directly.
      if (h.id == id::kCluster) m_clusterTimestamp = 0;
      m_pos += h.headerSize;
      continue;
    }
    if (h.unknownSize) return fail("element of unknown size at offset " + std::to_string(m_pos));

    if (h.id == id::kSimpleBlock || h.id == id::kBlockGroup) {
      const ParseStatus status = readBlockElement(h, out, reason);
      // The position moves past the block whatever the outcome, so a malformed block is stepped
      // over.
      m_pos += h.totalSize();
      if (status == ParseStatus::kOk) return status;
      if (status == ParseStatus::kNeedMore) return status;
      continue;  // skipped, counted
    }
    if (h.id == id::kTimestamp) {
      if (h.size > 8) return fail("cluster timestamp of " + std::to_string(h.size) + " octets");
      // A timestamp cut by the end of the data ends this call as kNeedMore, with m_pos still at
      // the Timestamp.
      if (readPayload(m_pos + h.headerSize, h.size) != ParseStatus::kOk) {
        return ParseStatus::kNeedMore;
      }
      const auto timestamp = readUnsigned(m_buffer);
      // Capped at INT64_MAX / 2, so a value such as 2^63 still fits a signed 64-bit number with
      // room to spare.
      m_clusterTimestamp = static_cast<int64_t>(std::min<uint64_t>(timestamp.value, INT64_MAX / 2));
    }
    // Any other element of known size is skipped whole.
    m_pos += h.totalSize();
  }
  // Reaching the segment's end is reported like running out of data.
  return ParseStatus::kNeedMore;
}

ParseStatus MatroskaParser::readBlockElement(const ElementHeader& header, BlockView& out,
                                             std::string* reason) {
  // An oversized block is counted and skipped without being read, and no reason is set.
  if (header.size > kMaxBlockSize) {
    ++m_skippedBlocks;
    return ParseStatus::kMalformed;
  }
  const ParseStatus read = readPayload(m_pos + header.headerSize, header.size);
  if (read != ParseStatus::kOk)
    return read == ParseStatus::kNeedMore ? read : ParseStatus::kMalformed;

  // For a SimpleBlock the whole payload is the block; the span points into m_buffer.
  ByteSpan blockPayload = m_buffer;
  if (header.id == id::kBlockGroup) {
    // The Block inside the group; its duration and references are not needed.
    const auto children = readChildren(m_buffer);
    std::optional<ByteSpan> block;
    if (children.ok()) {
      for (const Element& child : children.value) {
        if (child.header.id == id::kBlock) {
          block = child.payload;
          break;
        }
      }
    }
    // Also reached when the group's children cannot be split.
    if (!block) {
      ++m_skippedBlocks;
      if (reason) *reason = "block group without a readable block";
      return ParseStatus::kMalformed;
    }
    blockPayload = *block;
  }

  // parseBlock sees only the Block's own bytes.
  auto parsed = parseBlock(blockPayload);
  if (!parsed.ok()) {
    ++m_skippedBlocks;
    if (reason) *reason = parsed.reason;
    return ParseStatus::kMalformed;
  }
  out.block = std::move(parsed.value);
  out.payload = blockPayload;
  // The cluster timestamp is copied as it stands for this block, because a later Timestamp element
  // changes m_clusterTimestamp.
  out.clusterTimestamp = m_clusterTimestamp;
  return ParseStatus::kOk;
}

}  // namespace streamkit::mkv
