/*
 * Gives the byte-level builders that the Matroska tests compose into whole files. Each builder
 * returns a fresh byte vector, and `element` wraps a payload with its ID and a size VINT sized to
 * fit. The higher builders (`trackEntry`, `cluster`, `segment`) nest these calls, so a file is
 * written as one nested `cat` expression.
 */
#pragma once

// Builds EBML/Matroska bytes for tests.

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mkv/MatroskaIds.h"

namespace mkvtest {

using Bytes = std::vector<uint8_t>;

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Leading zero octets are dropped and at least one octet is kept. For example, 0x1A45DFA3 gives 4
// octets, 0x86 gives 1, and 0 gives {0x00}.
inline Bytes idBytes(uint32_t id) {
  Bytes out;
  bool started = false;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(id >> shift);
    if (byte != 0 || started || shift == 0) {
      out.push_back(byte);
      started = true;
    }
  }
  return out;
}

// Smallest VINT that holds value (never the all-ones pattern).
inline Bytes vint(uint64_t value) {
  // The width grows while the value would fill every data bit of that width. For example, 127 at
  // width 1 would be all ones, so it becomes 0x40 0x7F.
  size_t width = 1;
  while (width < 8 && value >= (uint64_t{1} << (7 * width)) - 1) ++width;
  Bytes out(width);
  // The value is written big-endian into the low octets, and the width marker is then ORed into
  // the first one.
  for (size_t i = 0; i < width; ++i) out[width - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
  out[0] |= static_cast<uint8_t>(0x80 >> (width - 1));
  return out;
}

inline Bytes element(uint32_t id, const Bytes& payload) {
  return cat({idBytes(id), vint(payload.size()), payload});
}

inline Bytes unknownSizeElement(uint32_t id, const Bytes& payload) {
  // The size is eight octets of the all-ones pattern, which readers take as an unknown size.
  return cat({idBytes(id), Bytes{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, payload});
}

// The shortest big-endian form is written, and zero still takes one 0x00 octet.
inline Bytes uintElement(uint32_t id, uint64_t value) {
  Bytes payload;
  for (int shift = 56; shift >= 0; shift -= 8) {
    const auto byte = static_cast<uint8_t>(value >> shift);
    if (byte != 0 || !payload.empty() || shift == 0) payload.push_back(byte);
  }
  return element(id, payload);
}

// The text is written as its raw bytes, with no terminator.
inline Bytes stringElement(uint32_t id, const std::string& text) {
  return element(id, Bytes(text.begin(), text.end()));
}

inline Bytes floatElement(uint32_t id, double value) {
  // The double's IEEE bits are copied out and written big-endian in 8 octets.
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  Bytes payload(8);
  for (int i = 0; i < 8; ++i)
    payload[static_cast<size_t>(i)] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  return element(id, payload);
}

inline Bytes blockPayload(uint64_t track, int16_t timestamp, uint8_t flags, const Bytes& data) {
  // The timestamp is written as 16-bit two's complement, big-endian, so -3 becomes 0xFF 0xFD,
  // followed by the flags octet and the data.
  const auto ts = static_cast<uint16_t>(timestamp);
  return cat(
      {vint(track), Bytes{static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), flags}, data});
}

inline Bytes simpleBlock(uint64_t track, int16_t timestamp, const Bytes& data) {
  return element(streamkit::mkv::id::kSimpleBlock, blockPayload(track, timestamp, 0x80, data));
}

// The header holds only a DocType child.
inline Bytes ebmlHeader(const std::string& docType = "matroska") {
  return element(streamkit::mkv::id::kEbml, stringElement(streamkit::mkv::id::kDocType, docType));
}

// Only `number`, `type` and `codecId` have no default, so brace lists such as {1, 1, "V_VP8"}
// build a track.
struct TrackSpec {
  uint64_t number;
  uint64_t type;
  std::string codecId;
  Bytes codecPrivate = {};
  std::string language = "";
  bool isDefault = true;
  bool forced = false;
  bool enabled = true;
  uint64_t defaultDurationNs = 0;
  Bytes extra = {};  // more TrackEntry children
};

inline Bytes trackEntry(const TrackSpec& spec) {
  namespace id = streamkit::mkv::id;
  // The three flags are always written. `extra` goes right after them, ahead of the optional
  // children.
  Bytes payload =
      cat({uintElement(id::kTrackNumber, spec.number), uintElement(id::kTrackType, spec.type),
           stringElement(id::kCodecId, spec.codecId),
           uintElement(id::kFlagDefault, spec.isDefault ? 1 : 0),
           uintElement(id::kFlagForced, spec.forced ? 1 : 0),
           uintElement(id::kFlagEnabled, spec.enabled ? 1 : 0), spec.extra});
  // Codec private data, language and default duration are added only when non-empty or non-zero.
  if (!spec.codecPrivate.empty())
    payload = cat({payload, element(id::kCodecPrivate, spec.codecPrivate)});
  if (!spec.language.empty()) payload = cat({payload, stringElement(id::kLanguage, spec.language)});
  if (spec.defaultDurationNs)
    payload = cat({payload, uintElement(id::kDefaultDuration, spec.defaultDurationNs)});
  return element(id::kTrackEntry, payload);
}

inline Bytes tracks(std::initializer_list<TrackSpec> specs) {
  Bytes payload;
  for (const TrackSpec& spec : specs) payload = cat({payload, trackEntry(spec)});
  return element(streamkit::mkv::id::kTracks, payload);
}

inline Bytes info(uint64_t timestampScaleNs) {
  return element(streamkit::mkv::id::kInfo,
                 uintElement(streamkit::mkv::id::kTimestampScale, timestampScaleNs));
}

// The cluster's timestamp element comes before its blocks.
inline Bytes cluster(uint64_t timestamp, const Bytes& blocks) {
  return element(streamkit::mkv::id::kCluster,
                 cat({uintElement(streamkit::mkv::id::kTimestamp, timestamp), blocks}));
}

inline Bytes segment(const Bytes& children) {
  // The segment is written with a known size, unlike `unknownSizeElement`.
  return element(streamkit::mkv::id::kSegment, children);
}

}  // namespace mkvtest
