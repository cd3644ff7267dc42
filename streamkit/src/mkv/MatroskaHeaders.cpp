/*
 * Turns the payloads of the EBML header, Info, Tracks and SeekHead elements into plain structs.
 * Each parser splits its payload with readChildren, walks the children in order, fills fields from
 * the IDs it knows and skips the rest. A failure in a child it reads is passed up through
 * failedAs, so one unreadable number fails the whole element. Repeated children overwrite earlier
 * values, with two exceptions: strippedHeader grows, and in Tracks the first entry for each number
 * wins.
 */
#include "mkv/MatroskaHeaders.h"

#include <algorithm>
#include <cmath>

#include "mkv/MatroskaIds.h"

namespace streamkit::mkv {
namespace {

// Copies of CodecPrivate and header-stripping bytes are bounded by the Tracks
// element's own size cap; nothing else here allocates from a length field.

Parsed<bool> readFlag(const Element& element, bool& out) {
  // Any nonzero value counts as set, so 2 reads as true, just like 1.
  const auto value = readUnsigned(element.payload);
  if (!value.ok()) return Parsed<bool>::failedAs(value);
  out = value.value != 0;
  return Parsed<bool>::success(true);
}

Parsed<bool> readUint(const Element& element, uint64_t& out) {
  const auto value = readUnsigned(element.payload);
  if (!value.ok()) return Parsed<bool>::failedAs(value);
  out = value.value;
  return Parsed<bool>::success(true);
}

// Width and height stay 0 when absent; other Video children are ignored.
Parsed<bool> parseVideo(ByteSpan payload, TrackInfo& track) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<bool>::failedAs(children);
  for (const Element& child : children.value) {
    Parsed<bool> result = Parsed<bool>::success(true);
    if (child.header.id == id::kPixelWidth) result = readUint(child, track.pixelWidth);
    if (child.header.id == id::kPixelHeight) result = readUint(child, track.pixelHeight);
    if (!result.ok()) return result;
  }
  return Parsed<bool>::success(true);
}

Parsed<bool> parseAudio(ByteSpan payload, TrackInfo& track) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<bool>::failedAs(children);
  for (const Element& child : children.value) {
    Parsed<bool> result = Parsed<bool>::success(true);
    if (child.header.id == id::kSamplingFrequency) {
      // An unreadable float fails the track, but a value out of range is dropped quietly: 0,
      // -44100, NaN or 2e9 all leave the default of 8000.
      const auto frequency = readFloat(child.payload);
      if (!frequency.ok()) return Parsed<bool>::failedAs(frequency);
      // A rate that is not a finite positive number keeps the default.
      if (std::isfinite(frequency.value) && frequency.value > 0 && frequency.value < 1e9) {
        track.samplingFrequency = frequency.value;
      }
    }
    // Channels and bit depth take any unsigned value, including 0.
    if (child.header.id == id::kChannels) result = readUint(child, track.channels);
    if (child.header.id == id::kBitDepth) result = readUint(child, track.bitDepth);
    if (!result.ok()) return result;
  }
  return Parsed<bool>::success(true);
}

// One ContentEncoding: only compression by header stripping, applied to the
// frames, can be undone here.
Parsed<bool> parseContentEncoding(ByteSpan payload, TrackInfo& track) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<bool>::failedAs(children);
  // Scope defaults to 1 (the frames) and type to 0 (compression), so an encoding that names
  // neither is taken as compressing the frames.
  uint64_t scope = 1;
  uint64_t type = 0;
  uint64_t algorithm = 0;  // the default algorithm is zlib
  bool haveCompression = false;
  std::vector<uint8_t> settings;
  for (const Element& child : children.value) {
    Parsed<bool> result = Parsed<bool>::success(true);
    if (child.header.id == id::kContentEncodingScope) result = readUint(child, scope);
    if (child.header.id == id::kContentEncodingType) result = readUint(child, type);
    if (child.header.id == id::kContentCompression) {
      haveCompression = true;
      const auto compression = readChildren(child.payload);
      if (!compression.ok()) return Parsed<bool>::failedAs(compression);
      for (const Element& setting : compression.value) {
        // If several ContentCompression children appear, the last algorithm and settings seen are
        // the ones used.
        if (setting.header.id == id::kContentCompAlgo) result = readUint(setting, algorithm);
        if (setting.header.id == id::kContentCompSettings) {
          settings.assign(setting.payload.begin(), setting.payload.end());
        }
        if (!result.ok()) return result;
      }
    }
    if (!result.ok()) return result;
  }
  // For example, scope 2 has bit 0 clear and leaves the track untouched even with another
  // algorithm; scope 3 has bit 0 set and is handled below.
  if ((scope & 1) == 0) return Parsed<bool>::success(true);  // does not touch the frames
  if (type == 0 && haveCompression && algorithm == 3) {
    // Inserted at the front, so with two stripping encodings, settings {A} and then {B}, the
    // result is {B, A}.
    track.strippedHeader.insert(track.strippedHeader.begin(), settings.begin(), settings.end());
  } else {
    // Any other encoding that touches the frames marks the whole track unreadable; MatroskaTrack
    // then clears its MIME type, so the track is not carried.
    track.unsupportedEncoding = true;
  }
  return Parsed<bool>::success(true);
}

Parsed<bool> parseContentEncodings(ByteSpan payload, TrackInfo& track) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<bool>::failedAs(children);
  for (const Element& child : children.value) {
    // Other children are skipped; encodings are taken in file order, and the first failure stops
    // the rest.
    if (child.header.id != id::kContentEncoding) continue;
    const auto result = parseContentEncoding(child.payload, track);
    if (!result.ok()) return result;
  }
  return Parsed<bool>::success(true);
}

// Fields absent from the entry keep TrackInfo's defaults, for example enabled and default both
// true, 8000 Hz and 2 channels.
Parsed<TrackInfo> parseTrackEntry(ByteSpan payload) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<TrackInfo>::failedAs(children);
  TrackInfo track;
  for (const Element& child : children.value) {
    Parsed<bool> result = Parsed<bool>::success(true);
    switch (child.header.id) {
      case id::kTrackNumber:
        result = readUint(child, track.number);
        break;
      case id::kTrackType:
        result = readUint(child, track.type);
        break;
      case id::kFlagEnabled:
        result = readFlag(child, track.enabled);
        break;
      case id::kFlagDefault:
        result = readFlag(child, track.isDefault);
        break;
      case id::kFlagForced:
        result = readFlag(child, track.forced);
        break;
      case id::kDefaultDuration:
        result = readUint(child, track.defaultDurationNs);
        break;
      case id::kName:
        // readString returns a plain string, so the name, language and codec ID never fail the
        // entry.
        track.name = readString(child.payload);
        break;
      case id::kLanguage:
        track.language = readString(child.payload);
        break;
      case id::kCodecId:
        track.codecId = readString(child.payload);
        break;
      case id::kCodecPrivate:
        track.codecPrivate.assign(child.payload.begin(), child.payload.end());
        break;
      case id::kVideo:
        result = parseVideo(child.payload, track);
        break;
      case id::kAudio:
        result = parseAudio(child.payload, track);
        break;
      case id::kContentEncodings:
        result = parseContentEncodings(child.payload, track);
        break;
      // Unknown IDs leave result successful, so they never fail the entry.
      default:
        break;
    }
    // The first failing child ends the entry, and fields already set are dropped with it.
    if (!result.ok()) return Parsed<TrackInfo>::failedAs(result);
  }
  return Parsed<TrackInfo>::success(std::move(track));
}

}  // namespace

Parsed<std::string> parseEbmlHeader(ByteSpan payload) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<std::string>::failedAs(children);
  // Kept when the header has no DocType; a later DocType replaces an earlier one.
  std::string docType = "matroska";
  for (const Element& child : children.value) {
    if (child.header.id == id::kDocType) docType = readString(child.payload);
  }
  return Parsed<std::string>::success(docType);
}

Parsed<SegmentInfo> parseInfo(ByteSpan payload) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<SegmentInfo>::failedAs(children);
  SegmentInfo info;
  for (const Element& child : children.value) {
    if (child.header.id == id::kTimestampScale) {
      const auto scale = readUnsigned(child.payload);
      if (!scale.ok()) return Parsed<SegmentInfo>::failedAs(scale);
      // A zero scale would put every frame at time 0; keep the default instead.
      if (scale.value != 0) info.timestampScaleNs = scale.value;
    } else if (child.header.id == id::kDuration) {
      const auto duration = readFloat(child.payload);
      if (!duration.ok()) return Parsed<SegmentInfo>::failedAs(duration);
      // Stored as read, with no range check, unlike the sampling frequency.
      info.duration = duration.value;
    }
  }
  return Parsed<SegmentInfo>::success(info);
}

Parsed<std::vector<TrackInfo>> parseTracks(ByteSpan payload) {
  const auto children = readChildren(payload);
  if (!children.ok()) return Parsed<std::vector<TrackInfo>>::failedAs(children);
  std::vector<TrackInfo> tracks;
  for (const Element& child : children.value) {
    if (child.header.id != id::kTrackEntry) continue;
    auto track = parseTrackEntry(child.payload);
    if (!track.ok()) return Parsed<std::vector<TrackInfo>>::failedAs(track);
    const uint64_t number = track.value.number;
    const bool repeated = std::any_of(tracks.begin(), tracks.end(),
                                      [number](const TrackInfo& t) { return t.number == number; });
    // For example, entries numbered 1, 0, 1, 2 give tracks 1 and 2: the zero and the second 1 are
    // dropped. An entry that fails to parse still fails the whole list above.
    if (number != 0 && !repeated) tracks.push_back(std::move(track.value));
  }
  return Parsed<std::vector<TrackInfo>>::success(std::move(tracks));
}

Parsed<std::optional<uint64_t>> parseSeekHeadTracksPosition(ByteSpan payload) {
  using Result = Parsed<std::optional<uint64_t>>;
  const auto seeks = readChildren(payload);
  if (!seeks.ok()) return Result::failedAs(seeks);
  for (const Element& seek : seeks.value) {
    if (seek.header.id != id::kSeek) continue;
    const auto fields = readChildren(seek.payload);
    if (!fields.ok()) return Result::failedAs(fields);
    std::optional<uint32_t> seekId;
    std::optional<uint64_t> position;
    for (const Element& field : fields.value) {
      if (field.header.id == id::kSeekId) {
        const auto value = readUnsigned(field.payload);
        // An ID longer than 4 bytes, or one that cannot be read, is ignored rather than cut, while
        // an unreadable position fails the SeekHead.
        if (value.ok() && field.payload.size() <= 4) seekId = static_cast<uint32_t>(value.value);
      } else if (field.header.id == id::kSeekPosition) {
        const auto value = readUnsigned(field.payload);
        if (!value.ok()) return Result::failedAs(value);
        position = value.value;
      }
    }
    // This works because IDs keep their marker bits: a SeekID payload of bytes 16 54 AE 6B reads
    // as kTracks. The first matching Seek with a position is returned, and a match without a
    // position is passed over.
    if (seekId == id::kTracks && position) return Result::success(position);
  }
  // A SeekHead with no such Seek is success with no value.
  return Result::success(std::nullopt);
}

}  // namespace streamkit::mkv
