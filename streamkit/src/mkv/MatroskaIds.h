/*
 * Element IDs the parsers match, grouped by parent: EBML header, segment and SeekHead, Info,
 * Tracks and their children, then Clusters and blocks. Each value is the ID's raw bytes read
 * big-endian with the marker bits kept, so kEbml spans four bytes starting 0x1A, and one-byte IDs
 * such as kTrackEntry stay below 0x100. That lets a SeekID payload, read as an unsigned number, be
 * compared straight with these constants.
 */
#pragma once

// Matroska element IDs (RFC 9559, section 5.1), with their marker bits.

#include <cstdint>

namespace streamkit::mkv::id {

// These four bytes are the file's first bytes; readHeaders also checks them one by one to tell a
// short file from one of another kind.
inline constexpr uint32_t kEbml = 0x1A45DFA3;
inline constexpr uint32_t kDocType = 0x4282;

inline constexpr uint32_t kSegment = 0x18538067;
inline constexpr uint32_t kSeekHead = 0x114D9B74;
inline constexpr uint32_t kSeek = 0x4DBB;
inline constexpr uint32_t kSeekId = 0x53AB;
inline constexpr uint32_t kSeekPosition = 0x53AC;

inline constexpr uint32_t kInfo = 0x1549A966;
inline constexpr uint32_t kTimestampScale = 0x2AD7B1;
inline constexpr uint32_t kDuration = 0x4489;

inline constexpr uint32_t kTracks = 0x1654AE6B;
inline constexpr uint32_t kTrackEntry = 0xAE;
inline constexpr uint32_t kTrackNumber = 0xD7;
inline constexpr uint32_t kTrackType = 0x83;
inline constexpr uint32_t kFlagEnabled = 0xB9;
inline constexpr uint32_t kFlagDefault = 0x88;
inline constexpr uint32_t kFlagForced = 0x55AA;
inline constexpr uint32_t kDefaultDuration = 0x23E383;
inline constexpr uint32_t kName = 0x536E;
inline constexpr uint32_t kLanguage = 0x22B59C;
inline constexpr uint32_t kCodecId = 0x86;
inline constexpr uint32_t kCodecPrivate = 0x63A2;
inline constexpr uint32_t kVideo = 0xE0;
inline constexpr uint32_t kPixelWidth = 0xB0;
inline constexpr uint32_t kPixelHeight = 0xBA;
inline constexpr uint32_t kAudio = 0xE1;
inline constexpr uint32_t kSamplingFrequency = 0xB5;
inline constexpr uint32_t kChannels = 0x9F;
inline constexpr uint32_t kBitDepth = 0x6264;
inline constexpr uint32_t kContentEncodings = 0x6D80;
inline constexpr uint32_t kContentEncoding = 0x6240;
inline constexpr uint32_t kContentEncodingScope = 0x5032;
inline constexpr uint32_t kContentEncodingType = 0x5033;
inline constexpr uint32_t kContentCompression = 0x5034;
inline constexpr uint32_t kContentCompAlgo = 0x4254;
inline constexpr uint32_t kContentCompSettings = 0x4255;

inline constexpr uint32_t kCluster = 0x1F43B675;
inline constexpr uint32_t kTimestamp = 0xE7;
inline constexpr uint32_t kSimpleBlock = 0xA3;
inline constexpr uint32_t kBlockGroup = 0xA0;
inline constexpr uint32_t kBlock = 0xA1;
inline constexpr uint32_t kBlockDuration = 0x9B;

}  // namespace streamkit::mkv::id
