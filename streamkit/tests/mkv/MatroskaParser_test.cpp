/*
 * Exercises the Matroska demuxing path end to end: builders from the test writer assemble byte
 * images in memory, MatroskaParser reads the header elements and then yields one block at a time,
 * and FrameReader turns those blocks into timed frames for chosen tracks. readHeaders is called
 * before nextBlock in most tests, though the size-cap test pulls a block from a parser whose
 * headers were never read. Results are compared as track, time and payload, with block times in
 * cluster ticks and frame times in nanoseconds. Input that is cut short is expected to end in
 * kNeedMore, while elements that cannot be skipped end in kMalformed.
 */
#include "mkv/MatroskaParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EbmlTestWriter.h"
#include "mkv/FrameReader.h"
#include "mkv/MatroskaIds.h"

namespace streamkit::mkv {
namespace {

using namespace mkvtest;  // NOLINT: test builders

// Codec private data for the video track; the header test compares it back byte for byte.
const Bytes kAvcc = {0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x04, 0x67,
                     0x42, 0xC0, 0x1E, 0x01, 0x00, 0x02, 0x68, 0xCE};

// Builds one segment that hits several paths: a Void element to skip, two known-size clusters, and
// an unknown-size cluster between them that ends where the next cluster's ID appears. Track 9's
// block has no TrackEntry, so the parser yields it while FrameReader drops it.
Bytes sampleFile() {
  // Two NAL units, each behind a four-octet length: 2 then two payload octets, then 1 then one
  // octet. FrameReader returns them as separate frames.
  const Bytes nals = {0, 0, 0, 2, 0x65, 0x01, 0, 0, 0, 1, 0x06};
  // Block inside a BlockGroup at relative time 5, so its time is 1000 + 5 = 1005 ticks.
  const Bytes group =
      element(id::kBlockGroup, cat({element(id::kBlock, blockPayload(2, 5, 0, {'g'})),
                                    uintElement(id::kBlockDuration, 20)}));
  return cat(
      {ebmlHeader("webm"),
       segment(cat({element(0xEC, Bytes(3, 0)),  // Void
                    info(1000000),
                    tracks({{1, 1, "V_MPEG4/ISO/AVC", kAvcc, "eng"},
                            {2, 2, "A_OPUS", {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd'}}}),
                    cluster(1000, cat({simpleBlock(1, 0, nals), simpleBlock(2, 0, {'a'}), group})),
                    // A live recording: the cluster ends where the next one starts.
                    unknownSizeElement(id::kCluster, cat({uintElement(id::kTimestamp, 2000),
                                                          simpleBlock(2, -10, {'b'})})),
                    cluster(3000, simpleBlock(9, 0, {'z'}))}))});
}

// One block as seen by the test; only its first frame's bytes are kept.
struct SeenBlock {
  uint64_t track;
  int64_t time;  // cluster + relative
  std::string data;
};

// Pulls blocks until nextBlock stops returning kOk and optionally reports that final status.
// view.payload is indexed by each frame's offset and size, and front() requires every returned
// block to have at least one frame.
std::vector<SeenBlock> readAllBlocks(MatroskaParser& parser, ParseStatus* end = nullptr) {
  std::vector<SeenBlock> seen;
  BlockView view;
  ParseStatus status;
  while ((status = parser.nextBlock(view)) == ParseStatus::kOk) {
    const FrameRange& first = view.block.frames.front();
    seen.push_back(
        {view.block.trackNumber, view.clusterTimestamp + view.block.relativeTimestamp,
         std::string(view.payload.begin() + static_cast<long>(first.offset),
                     view.payload.begin() + static_cast<long>(first.offset + first.size))});
  }
  if (end) *end = status;
  return seen;
}

TEST(MatroskaParserTest, ReadsHeadersThenBlocksInFileOrder) {
  const Bytes file = sampleFile();
  MemoryByteSource source(file);
  MatroskaParser parser(source);
  const auto headers = parser.readHeaders();
  ASSERT_TRUE(headers.ok()) << headers.reason;
  EXPECT_EQ(headers.value.docType, "webm");
  EXPECT_EQ(headers.value.info.timestampScaleNs, 1000000u);
  ASSERT_EQ(headers.value.tracks.size(), 2u);
  EXPECT_EQ(headers.value.tracks[0].codecId, "V_MPEG4/ISO/AVC");
  EXPECT_EQ(headers.value.tracks[0].codecPrivate, kAvcc);
  EXPECT_EQ(headers.value.tracks[0].language, "eng");
  EXPECT_EQ(headers.value.tracks[1].type, 2u);

  // The data runs out after the last cluster, so the last status is kNeedMore.
  ParseStatus end;
  const auto blocks = readAllBlocks(parser, &end);
  EXPECT_EQ(end, ParseStatus::kNeedMore);
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[1].data, "a");
  EXPECT_EQ(blocks[2].track, 2u);  // from the BlockGroup
  EXPECT_EQ(blocks[2].time, 1005);
  EXPECT_EQ(blocks[2].data, "g");
  // The unknown-size cluster has timestamp 2000 and the block has relative time -10, so 2000 - 10
  // = 1990.
  EXPECT_EQ(blocks[3].time, 1990);
  // Track 9 is not among the headers' tracks, yet the parser still returns its block.
  EXPECT_EQ(blocks[4].track, 9u);
}

TEST(MatroskaParserTest, RefusesFilesThatAreNotEbml) {
  // Starts with a RIFF header instead of the EBML element ID, so readHeaders rejects it at once
  // with a fixed reason.
  const Bytes text = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '};
  MemoryByteSource source(text);
  MatroskaParser parser(source);
  const auto headers = parser.readHeaders();
  EXPECT_EQ(headers.status, ParseStatus::kMalformed);
  EXPECT_EQ(headers.reason, "File does not begin with an EBML header");
}

// Every prefix of a good file is a file cut short: never malformed, and never
// more blocks than the whole file holds.
TEST(MatroskaParserTest, TruncatedFilesEndCleanly) {
  const Bytes file = sampleFile();
  // Lengths run from 0 to the full size, so both the empty file and the complete file are covered.
  for (size_t length = 0; length <= file.size(); ++length) {
    const Bytes prefix(file.begin(), file.begin() + static_cast<long>(length));
    MemoryByteSource source(prefix);
    MatroskaParser parser(source);
    const auto headers = parser.readHeaders();
    ASSERT_NE(headers.status, ParseStatus::kMalformed) << "length " << length;
    ParseStatus end;
    // Blocks are read even when readHeaders did not return ok, which checks that nextBlock also
    // stops with kNeedMore.
    const auto blocks = readAllBlocks(parser, &end);
    EXPECT_EQ(end, ParseStatus::kNeedMore) << "length " << length;
    EXPECT_LE(blocks.size(), 5u);
  }
}

TEST(MatroskaParserTest, SkipsBadBlocksAndStopsAtUnskippableElements) {
  // Laced block whose lace data cannot be divided as its header says; it is counted in
  // skippedBlocks rather than failing the parse.
  const Bytes brokenLacing =
      element(id::kSimpleBlock, blockPayload(1, 0, 0x04, {1, 'a', 'b', 'c'}));
  // The unknown-size Void element cannot be skipped, so parsing stops there with kMalformed and
  // the block holding 'y' is never returned.
  const Bytes file = cat(
      {ebmlHeader(),
       segment(cat({tracks({{1, 2, "A_OPUS"}}),
                    cluster(0, cat({brokenLacing, simpleBlock(1, 1, {'x'}),
                                    unknownSizeElement(0xEC, {}), simpleBlock(1, 2, {'y'})}))}))});
  MemoryByteSource source(file);
  MatroskaParser parser(source);
  ASSERT_TRUE(parser.readHeaders().ok());
  ParseStatus end;
  const auto blocks = readAllBlocks(parser, &end);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].data, "x");
  EXPECT_EQ(parser.skippedBlocks(), 1u);
  EXPECT_EQ(end, ParseStatus::kMalformed);
}

TEST(MatroskaParserTest, CapsElementSizes) {
  // A Tracks element that claims 1 GiB.
  const Bytes huge = cat({idBytes(id::kTracks), Bytes{0x01, 0, 0, 0, 0x40, 0, 0, 0}});
  // A Tracks size above the parser's cap makes readHeaders fail with kMalformed.
  const Bytes file = cat({ebmlHeader(), segment(huge)});
  MemoryByteSource source(file);
  MatroskaParser parser(source);
  EXPECT_EQ(parser.readHeaders().status, ParseStatus::kMalformed);

  // A block of 1 GiB is skipped, not read.
  const Bytes bigBlock = cat({idBytes(id::kSimpleBlock), Bytes{0x01, 0, 0, 0, 0x40, 0, 0, 0}});
  const Bytes blocks =
      cat({ebmlHeader(), segment(cat({tracks({{1, 2, "A_OPUS"}}), cluster(0, bigBlock)}))});
  MemoryByteSource blockSource(blocks);
  MatroskaParser blockParser(blockSource);
  BlockView view;
  // nextBlock is called without readHeaders. The oversized block is skipped and counted, and then
  // the data runs out, giving kNeedMore.
  EXPECT_EQ(blockParser.nextBlock(view), ParseStatus::kNeedMore);
  EXPECT_EQ(blockParser.skippedBlocks(), 1u);
}

TEST(MatroskaParserTest, FindsTracksAfterTheClustersThroughTheSeekHead) {
  const Bytes clusters = cluster(0, simpleBlock(1, 0, {'x'}));
  const Bytes trackList = tracks({{1, 2, "A_OPUS"}});
  // The SeekHead entry is 4 + 2 + 3 + ... octets; compute the position after building it once.
  auto seekHead = [](uint64_t position) {
    return element(
        id::kSeekHead,
        element(id::kSeek,
                cat({element(id::kSeekId, idBytes(id::kTracks)),
                     element(id::kSeekPosition, Bytes{static_cast<uint8_t>(position >> 8),
                                                      static_cast<uint8_t>(position)})})));
  };
  // Tracks sits after the SeekHead and the clusters, measured from the start of the segment's
  // data; for example, a 20-octet SeekHead and 30 octets of clusters give position 50.
  const uint64_t position = seekHead(0).size() + clusters.size();
  const Bytes file = cat({ebmlHeader(), segment(cat({seekHead(position), clusters, trackList}))});
  MemoryByteSource source(file);
  MatroskaParser parser(source);
  const auto headers = parser.readHeaders();
  ASSERT_TRUE(headers.ok());
  ASSERT_EQ(headers.value.tracks.size(), 1u);
  // After following the SeekHead, block reading still returns the block in the first cluster.
  EXPECT_EQ(readAllBlocks(parser).size(), 1u);
}

TEST(MatroskaHeadersTest, ReadsTrackDefaultsAudioFieldsAndEncodings) {
  auto encoding = [](const Bytes& children) {
    return element(id::kContentEncodings, element(id::kContentEncoding, children));
  };
  const Bytes zlib = encoding(element(id::kContentCompression, {}));  // algorithm defaults to zlib
  const Bytes encrypted = encoding(uintElement(id::kContentEncodingType, 1));
  const Bytes stripped = encoding(
      element(id::kContentCompression, cat({uintElement(id::kContentCompAlgo, 3),
                                            element(id::kContentCompSettings, {0x0B, 0x77})})));
  const Bytes audio =
      element(id::kAudio,
              cat({floatElement(id::kSamplingFrequency, 44100.0), uintElement(id::kChannels, 1)}));
  Bytes entries;
  uint64_t number = 0;
  // Track numbers 1 to 5 carry, in order, no encoding, zlib compression, encryption, header
  // stripping and an Audio element.
  for (const Bytes& extra : {Bytes{}, zlib, encrypted, stripped, audio}) {
    entries = cat(
        {entries, element(id::kTrackEntry, cat({uintElement(id::kTrackNumber, ++number),
                                                stringElement(id::kCodecId, "A_AC3"), extra}))});
  }
  // A repeated or zero track number is left out.
  entries = cat({entries, element(id::kTrackEntry, uintElement(id::kTrackNumber, 1)),
                 element(id::kTrackEntry, uintElement(id::kTrackNumber, 0))});
  // The two extra entries reuse number 1 and use 0, so five tracks remain.
  const auto parsed = parseTracks(entries);
  ASSERT_TRUE(parsed.ok()) << parsed.reason;
  const auto& t = parsed.value;
  ASSERT_EQ(t.size(), 5u);
  // With no flags, audio fields or language given, the parsed defaults are enabled, default, not
  // forced, two channels at 8000 Hz and an empty language.
  EXPECT_TRUE(t[0].enabled && t[0].isDefault && !t[0].forced);
  EXPECT_EQ(t[0].channels, 2u);
  EXPECT_EQ(t[0].samplingFrequency, 8000.0);
  EXPECT_EQ(t[0].language, "");
  EXPECT_FALSE(t[0].unsupportedEncoding);
  // Compressed and encrypted tracks are kept but flagged unsupported. Header stripping stays
  // supported and exposes its settings octets.
  EXPECT_TRUE(t[1].unsupportedEncoding);
  EXPECT_TRUE(t[2].unsupportedEncoding);
  EXPECT_FALSE(t[3].unsupportedEncoding);
  EXPECT_EQ(t[3].strippedHeader, (Bytes{0x0B, 0x77}));
  EXPECT_EQ(t[4].samplingFrequency, 44100.0);
  EXPECT_EQ(t[4].channels, 1u);

  // One broken field makes the whole Tracks element malformed.
  const Bytes broken = element(id::kTrackEntry, element(id::kTrackNumber, Bytes(9, 1)));
  EXPECT_EQ(parseTracks(broken).status, ParseStatus::kMalformed);
}

struct SeenFrame {
  uint64_t track;
  int64_t timeNs;
  Bytes data;
  bool operator==(const SeenFrame&) const = default;
};

// Reads the headers, then runs FrameReader over the chosen track numbers. It keeps the track, the
// time in nanoseconds and a copy of each frame, and stops at the first status other than kOk.
std::vector<SeenFrame> readAllFrames(const Bytes& file, std::vector<uint64_t> chosen) {
  MemoryByteSource source(file);
  MatroskaParser parser(source);
  const auto headers = parser.readHeaders();
  EXPECT_TRUE(headers.ok());
  FrameReader reader(parser, headers.value, chosen);
  std::vector<SeenFrame> frames;
  DemuxedFrame frame;
  while (reader.next(frame) == ParseStatus::kOk) {
    frames.push_back(
        {frame.trackNumber, frame.timeNs, Bytes(frame.data.begin(), frame.data.end())});
  }
  return frames;
}

TEST(FrameReaderTest, SplitsNalUnitsAndLacesWithTheirTimes) {
  const Bytes file = sampleFile();
  // Timestamp scale 1000000 ns turns cluster tick 1000 into 1000000000 ns, and both NAL units of
  // one block share that time.
  const std::vector<SeenFrame> expected = {
      {1, 1000000000, {0x65, 0x01}},  // one NAL unit per frame, prefixes removed
      {1, 1000000000, {0x06}},       {2, 1000000000, {'a'}},
      {2, 1005000000, {'g'}},        {2, 1990000000, {'b'}},
  };  // track 9 is not in the file's tracks
  EXPECT_EQ(readAllFrames(file, {1, 2}), expected);
  // Choosing only track 2 leaves 'a', 'g' and 'b'.
  EXPECT_EQ(readAllFrames(file, {2}).size(), 3u);
}

TEST(FrameReaderTest, AppliesLaceDurationsScaleAndStrippedHeaders) {
  const Bytes stripping =
      element(id::kContentEncodings,
              element(id::kContentEncoding,
                      element(id::kContentCompression,
                              cat({uintElement(id::kContentCompAlgo, 3),
                                   element(id::kContentCompSettings, {0xFF, 0xFB})}))));
  TrackSpec mp3{1, 2, "A_MPEG/L3"};
  // The second lace gets the block time plus this default duration.
  mp3.defaultDurationNs = 26000000;
  mp3.extra = stripping;
  // Block at relative time 2 in cluster 10 whose lace header yields frames 'a' and 'b'.
  const Bytes laced = element(id::kSimpleBlock, blockPayload(1, 2, 0x84, {1, 'a', 'b'}));
  const Bytes file =
      cat({ebmlHeader(), segment(cat({info(500000), tracks({mp3}), cluster(10, laced)}))});
  // With scale 500000 ns, (10 + 2) * 500000 = 6000000 ns for the first lace, and adding 26000000
  // gives 32000000 for the second. Each frame gets the stripped octets put back in front.
  const std::vector<SeenFrame> expected = {
      {1, 6000000, {0xFF, 0xFB, 'a'}},
      {1, 32000000, {0xFF, 0xFB, 'b'}},
  };
  EXPECT_EQ(readAllFrames(file, {1}), expected);
}

TEST(FrameReaderTest, TimesSaturateInsteadOfOverflowing) {
  // Scale times cluster timestamp far exceeds the int64_t range, so the frame time clamps to
  // INT64_MAX rather than wrapping.
  const Bytes file =
      cat({ebmlHeader(), segment(cat({info(UINT64_MAX / 2), tracks({{1, 2, "A_OPUS"}}),
                                      cluster(UINT64_MAX >> 8, simpleBlock(1, 0, {'x'}))}))});
  const auto frames = readAllFrames(file, {1});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].timeNs, INT64_MAX);
}

}  // namespace
}  // namespace streamkit::mkv
