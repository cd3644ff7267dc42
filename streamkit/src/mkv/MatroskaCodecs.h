#pragma once

// What the demuxer knows about each codec: the MIME type of a CodecID, which
// tracks are handed out, and how H.264/H.265 blocks are split into NAL units.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mkv/EbmlReader.h"
#include "mkv/MatroskaHeaders.h"

namespace streamkit::mkv {

// "video/H264", "audio/OPUS" ...; empty for a CodecID we do not carry. Only
// big-endian PCM maps (to "audio/L16"), since L16 is big-endian on the wire.
std::string mimeTypeForCodecId(std::string_view codecId);

// The tracks a demuxer hands out, in this order: one video, one audio, one
// subtitle track, as far as the file has enabled tracks of a known MIME type.
// Among several of a kind the highest score wins (forced 4, default 2, language
// equal to preferredLanguage 1); ties go to the lowest track number.
std::vector<uint64_t> chooseTracks(const std::vector<TrackInfo>& tracks,
                                   std::string_view preferredLanguage);

// Octets of the length prefix of each NAL unit in H.264 (avcC) and H.265 (hvcC)
// blocks, from the track's CodecPrivate; 4 when it does not say.
size_t nalLengthSize(std::string_view mimeType, ByteSpan codecPrivate);

// Splits a length-prefixed access unit into its NAL units (prefixes removed).
// A length that runs past the end drops the rest of the frame; empty units are
// skipped.
std::vector<ByteSpan> splitLengthPrefixedNalUnits(ByteSpan frame, size_t lengthSize);

}  // namespace streamkit::mkv
